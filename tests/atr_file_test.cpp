// SPDX-License-Identifier: MIT
// The ATR image block: validation of the header and length with every
// rejection, the sizes it works out, the bytes it writes into the image, its
// file and entry names, and images that change after they were checked.
// Also the separator, the other block the file list produces.

#include "TestSupport.h"

#include "blocks/AtrFile.h"
#include "blocks/Separator.h"
#include "core/ErrorObject.h"
#include "output/ImageWriter.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <fstream>
#include <iostream>
#include <string>
#include <vector>

using namespace testsupport;

namespace {

AtrSpec Single(uint32_t sectors) {
    AtrSpec spec;
    spec.sectors = sectors;
    return spec;
}

AtrSpec Double(uint32_t sectors, bool sizeAsFull256 = false) {
    AtrSpec spec;
    spec.sectorSize = 256;
    spec.sectors = sectors;
    spec.sizeAsFull256 = sizeAsFull256;
    return spec;
}

AtrSpec WithLengthDelta(AtrSpec spec, int64_t delta) {
    spec.lengthDelta = delta;
    return spec;
}

AtrSpec WithParagraphs(AtrSpec spec, int64_t paragraphs) {
    spec.paragraphs = paragraphs;
    return spec;
}

// The message an image is rejected with, or "" when it is accepted.
std::string Rejection(const std::string& path) {
    try {
        AtrFile atr(path.c_str());
    } catch (ErrorObject& error) {
        return error.GetMessage();
    }
    return "";
}

// Writes the block through an image writer into a file and reads it back.
std::vector<uint8_t> WrittenBlock(const RCPtr<AtrFile>& atr, const TempDir& dir) {
    std::string image = dir / "cd.img";
    RCPtr<ImageWriter> writer(OpenImageWriter(image));
    atr->SetStartSector(0);
    atr->Write(writer);
    EXPECT_EQ(writer->GetCurrentSector(), static_cast<int32_t>(atr->GetSectorCount()));
    EXPECT_TRUE(writer->IsAtSectorStart());
    writer->Close();
    return ReadBytes(image);
}

// The block as the image should hold it: a fill half sector, Atari sectors
// 1..n each in a half sector of its own (128-byte sectors followed by 128
// bytes of 0xFF), and `fill` fill half sectors.
std::vector<uint8_t> ExpectedBlock(const AtrSpec& spec, uint32_t n, uint32_t fill) {
    std::vector<uint8_t> block(256, 0xFF);
    for (uint32_t k = 1; k <= n; ++k) {
        std::vector<uint8_t> data = AtrSectorData(spec, k);
        data.resize(256, 0xFF);
        block.insert(block.end(), data.begin(), data.end());
    }
    block.resize(block.size() + 256 * static_cast<size_t>(fill), 0xFF);
    return block;
}

// The offset of the first byte in which the two differ, or -1 when they are
// equal; a shorter one differs where it ends.
int64_t FirstDifference(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b) {
    size_t n = std::min(a.size(), b.size());
    for (size_t i = 0; i < n; ++i) {
        if (a[i] != b[i]) {
            return static_cast<int64_t>(i);
        }
    }
    return a.size() == b.size() ? -1 : static_cast<int64_t>(n);
}

uint32_t HeaderSize(const std::vector<uint8_t>& file) {
    uint32_t paragraphs = file[2] | file[3] << 8 | file[6] << 16 | uint32_t(file[7]) << 24;
    return paragraphs * 16;
}

// ---------------------------------------------------------------------------
// Validation

TEST(AtrFileTest, RejectedImages) {
    const std::string header15("\x96\x02\x80\x16\x80\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00", 15);
    AtrSpec badSignature0 = Single(720);
    badSignature0.signature0 = 0x97;
    AtrSpec badSignature1 = Single(720);
    badSignature1.signature1 = 0x03;
    AtrSpec swappedSignature = Single(720);
    swappedSignature.signature0 = 0x02;
    swappedSignature.signature1 = 0x96;
    AtrSpec sector512 = Single(720);
    sector512.sectorSize = 512;
    AtrSpec sector0 = Single(720);
    sector0.sectorSize = 0;
    AtrSpec badSignatureAndSize = WithLengthDelta(sector512, -512 * 720);
    badSignatureAndSize.signature0 = 0;

    struct Case {
        const char* what;
        bool raw; // the file is `content`, not made from `spec`
        std::string content;
        AtrSpec spec;
        const char* message;
    };
    const Case cases[] = {
        {"empty file", true, "", {}, "error reading ATR-Image"},
        {"15 bytes", true, header15, {}, "error reading ATR-Image"},
        {"15 bytes, bad signature", true, std::string(15, 'x'), {}, "error reading ATR-Image"},
        {"signature byte 0", false, "", badSignature0, "not an ATR-Image"},
        {"signature byte 1", false, "", badSignature1, "not an ATR-Image"},
        {"signature swapped", false, "", swappedSignature, "not an ATR-Image"},
        {"signature before size", false, "", badSignatureAndSize, "not an ATR-Image"},
        {"23 paragraphs", false, "", WithParagraphs(Single(3), 23), "illegal ATR image"},
        {"0 paragraphs", false, "", WithParagraphs(Single(3), 0), "illegal ATR image"},
        {"sector size 512", false, "", sector512, "illegal ATR image"},
        {"sector size 0", false, "", sector0, "illegal ATR image"},
        {"size before length", false, "", WithLengthDelta(sector512, -1000), "illegal ATR image"},
        // 0x2C04 paragraphs are 0x2C040 bytes: a low byte of 0x40.
        {"256-byte size ends in 0x40", false, "", WithParagraphs(Double(720), 0x2C04),
         "illegal ATR image"},
        {"256-byte size ends in 0xC0", false, "", WithParagraphs(Double(720), 0x2C0C),
         "illegal ATR image"},
        {"128 one byte short", false, "", WithLengthDelta(Single(720), -1), "truncated ATR file"},
        {"3 sectors one byte short", false, "", WithLengthDelta(Single(3), -1),
         "truncated ATR file"},
        {"256 one byte short", false, "", WithLengthDelta(Double(720), -1), "truncated ATR file"},
        {"256 as full, one byte short", false, "", WithLengthDelta(Double(720, true), -1),
         "truncated ATR file"},
        {"header only", false, "", WithLengthDelta(Single(720), -128 * 720), "truncated ATR file"},
    };
    TempDir dir;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::string path = dir / "image.atr";
        if (c.raw) {
            WriteFile(path, c.content);
        } else {
            MakeAtr(path, c.spec);
        }
        EXPECT_EQ(Rejection(path), c.message);
    }
}

// A double-density image of two sectors whose file holds 256 x 2 - 368 =
// 144 bytes lacks the second of its 128-byte boot sectors. It is refused at
// the check like any short image, and the run builds the image without it,
// instead of stopping halfway through writing with "error reading".
TEST(AtrFileTest, ShortTwoSectorDoubleDensityImageIsLeftOut) {
    TempDir dir;
    MakeAtr(dir / "dd2.atr", WithLengthDelta(WithParagraphs(Double(2), 32), -128));
    ASSERT_EQ(fs::file_size(dir / "dd2.atr"), 144u);
    MakeAtr(dir / "a.atr");
    WriteFile(dir / "list.txt", "dd2.atr\na.atr\n");
    RunResult r = RunCorvane({"list.txt", "out.img"}, dir.Path().string());
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.Lines(), Concat(kBanner, {"checking images...", "dd2.atr : truncated ATR file",
                                          "calculating image layout",
                                          "total image size is 1MB (300 CD sectors)",
                                          "creating image", "successfully created out.img",
                                          "1 of 2 listed images was left out (see above); -e "
                                          "stops instead"}));
    // Directory sectors 0 to 10, a.atr from 11 to 371, fill up to 600, and
    // the trailer of 600 sectors.
    EXPECT_EQ(fs::file_size(dir / "out.img"), 1200u * 512);
}

TEST(AtrFileTest, FilesThatCannotBeOpened) {
    TempDir dir;
    std::string missing = dir / "missing.atr";
    std::string directory = dir / "folder.atr";
    fs::create_directory(directory);
    for (const std::string& path : {missing, directory}) {
        try {
            AtrFile atr(path.c_str());
            ADD_FAILURE() << path << " accepted";
        } catch (FileOpenError& error) {
            EXPECT_EQ(error.GetMessage(), "error opening " + path);
        }
    }
}

// A partition entry stores the sector count + 1 in 18 bits; an image that
// does not fit is refused, after its length has been checked. The big images
// are sparse files: validation reads only the header and the length.
TEST(AtrFileTest, ImagesTooLargeForAPartitionEntry) {
    const uint32_t kMost = (1u << 18) - 2; // 262,142: count + 1 is 0x3FFFF
    struct Case {
        AtrSpec spec;
        const char* message;
    };
    const Case cases[] = {
        {Single(kMost), ""},
        {Single(kMost + 1), "ATR image too large"},
        {Double(kMost), ""},
        {Double(kMost + 1), "ATR image too large"},
        {Double(kMost + 1, true), "ATR image too large"},
        {WithLengthDelta(Single(kMost + 1), -1), "truncated ATR file"},
    };
    TempDir dir;
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.spec.sectorSize << " " << c.spec.sectors);
        std::string path = dir / "big.atr";
        MakeAtr(path, c.spec);
        EXPECT_EQ(Rejection(path), c.message);
    }
    std::string path = dir / "most.atr";
    MakeAtr(path, Single(kMost));
    AtrFile atr(path.c_str());
    EXPECT_EQ(atr.GetNumberOfSectors(), kMost);
    EXPECT_EQ(atr.GetSectorCount(), 131072u); // (1 + N + 1 fill) / 2
}

// Lengths beyond 2 GiB and 4 GiB are compared as they are, not as 32-bit
// numbers. Sparse files again.
TEST(AtrFileTest, LengthsBeyondTwoGigabytes) {
    const int64_t kTwoGiB = int64_t(1) << 31;
    const int64_t kFourGiB = int64_t(1) << 32;
    // 2^24 sectors of 128 bytes: the image expects 2^31 + 16 bytes.
    const uint32_t kHuge = 1u << 24;
    struct Case {
        const char* what;
        AtrSpec spec;
        const char* message;
    };
    const Case cases[] = {
        {"720 sectors, a file of 2 GiB and more", WithLengthDelta(Single(720), kTwoGiB), ""},
        {"720 sectors, a file of exactly 4 GiB", WithLengthDelta(Single(720), kFourGiB - 92176),
         ""},
        {"expects over 2 GiB, one byte short", WithLengthDelta(Single(kHuge), -1),
         "truncated ATR file"},
        {"expects over 2 GiB, complete", Single(kHuge), "ATR image too large"},
    };
    TempDir dir;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::string path = dir / "huge.atr";
        MakeAtr(path, c.spec);
        EXPECT_EQ(Rejection(path), c.message);
    }
}

// ---------------------------------------------------------------------------
// Sizes and the written block

struct Example {
    const char* what;
    AtrSpec spec;
    uint32_t headerSize; // S as the header gives it
    bool doubleDensity;
    uint32_t atariSectors;  // N, the sectors copied
    uint32_t reported;      // GetNumberOfSectors
    uint32_t fill;          // F
    uint32_t blockSectors;  // GetSectorCount
    int64_t expectedLength; // E
    int64_t fileLength;     // as MakeAtr writes it
};

const Example kExamples[] = {
    {"720 x 128", Single(720), 92160, false, 720, 720, 1, 361, 92176, 92176},
    {"720 x 256, short first three", Double(720), 183936, true, 720, 720, 1, 361, 183952, 183952},
    {"720 x 256, size as 720 x 256", Double(720, true), 184320, true, 720, 720, 1, 361, 183952,
     183952},
    {"1040 x 128", Single(1040), 133120, false, 1040, 1040, 1, 521, 133136, 133136},
    {"smallest, 3 x 128", Single(3), 384, false, 3, 720, 718, 361, 400, 400},
    {"721 x 128", Single(721), 92288, false, 721, 721, 0, 361, 92304, 92304},
    {"722 x 128", Single(722), 92416, false, 722, 722, 1, 362, 92432, 92432},
    // Further cases of the same rules.
    {"3 x 256", Double(3), 384, true, 3, 720, 718, 361, 400, 400},
    // Two sectors of a double-density image are both boot sectors of 128
    // bytes: the file needs 16 + 2 x 128 bytes, not 256 x 2 - 368 = 144.
    {"2 x 256, size 512", WithParagraphs(Double(2), 32), 512, true, 2, 720, 719, 361, 272, 272},
    // The partial sector of a size that is no multiple of 128 is ignored.
    {"720 x 128 and 16 bytes", WithParagraphs(WithLengthDelta(Single(720), 16), 720 * 8 + 1), 92176,
     false, 720, 720, 1, 361, 92176, 92192},
    // Bits 28-31 of the paragraph count are lost in the 32-bit size.
    {"paragraph bit 28 set", WithParagraphs(Single(3), (int64_t(1) << 28) + 24), 384, false, 3, 720,
     718, 361, 400, 400},
};

TEST(AtrFileTest, ExamplesOfSizes) {
    TempDir dir;
    for (const Example& e : kExamples) {
        SCOPED_TRACE(e.what);
        std::string path = dir / "image.atr";
        MakeAtr(path, e.spec);
        std::vector<uint8_t> file = ReadBytes(path);
        ASSERT_EQ(HeaderSize(file), e.headerSize);
        ASSERT_EQ(static_cast<int64_t>(file.size()), e.fileLength);

        AtrFile atr(path.c_str());
        EXPECT_EQ(atr.IsDoubleDensity(), e.doubleDensity);
        EXPECT_EQ(atr.GetNumberOfSectors(), e.reported);
        EXPECT_EQ(atr.GetSectorCount(), e.blockSectors);
        EXPECT_FALSE(atr.IsSeparator());
        EXPECT_TRUE(atr.IsAtrFile());

        // Exactly E bytes are needed: one byte less is refused.
        fs::resize_file(path, static_cast<uintmax_t>(e.expectedLength - 1));
        EXPECT_EQ(Rejection(path), "truncated ATR file");
    }
}

TEST(AtrFileTest, WrittenBlocks) {
    for (const Example& e : kExamples) {
        SCOPED_TRACE(e.what);
        TempDir dir;
        std::string path = dir / "image.atr";
        MakeAtr(path, e.spec);
        RCPtr<AtrFile> atr(new AtrFile(path.c_str()));
        std::vector<uint8_t> block = WrittenBlock(atr, dir);
        EXPECT_EQ(block.size(), 512u * e.blockSectors);
        EXPECT_EQ(FirstDifference(block, ExpectedBlock(e.spec, e.atariSectors, e.fill)), -1);
    }
}

TEST(AtrFileTest, BytesBeyondTheImageAreNotCopied) {
    TempDir dir;
    std::string path = dir / "long.atr";
    AtrSpec spec = WithLengthDelta(Single(720), 1000);
    MakeAtr(path, spec);
    RCPtr<AtrFile> atr(new AtrFile(path.c_str()));
    EXPECT_EQ(FirstDifference(WrittenBlock(atr, dir), ExpectedBlock(spec, 720, 1)), -1);
}

// A concrete picture of the first half sectors of a 128-byte image, written
// at a start sector other than 0.
TEST(AtrFileTest, AtariSectorKLiesInHalfSectorK) {
    TempDir dir;
    std::string path = dir / "image.atr";
    AtrSpec spec = Single(720);
    MakeAtr(path, spec);
    RCPtr<AtrFile> atr(new AtrFile(path.c_str()));
    std::string image = dir / "cd.img";
    RCPtr<ImageWriter> writer(OpenImageWriter(image));
    writer->WriteSector(nullptr);
    writer->WriteSector(nullptr);
    atr->SetStartSector(2);
    atr->Write(writer);
    EXPECT_EQ(writer->GetCurrentSector(), 2 + 361);
    writer->Close();
    std::vector<uint8_t> bytes = ReadBytes(image);
    ASSERT_EQ(bytes.size(), 512u * 363);
    for (uint32_t k : {1u, 2u, 3u, 4u, 359u, 720u}) {
        SCOPED_TRACE(k);
        size_t at = 512 * 2 + 256 * size_t(k);
        std::vector<uint8_t> data = AtrSectorData(spec, k);
        EXPECT_EQ(std::vector<uint8_t>(bytes.begin() + at, bytes.begin() + at + 128), data);
        EXPECT_EQ(std::vector<uint8_t>(bytes.begin() + at + 128, bytes.begin() + at + 256),
                  std::vector<uint8_t>(128, 0xFF));
    }
}

// ---------------------------------------------------------------------------
// Names

// Runs a test inside the scratch directory, so that images can be named by
// short relative paths.
class InDirectory {
public:
    explicit InDirectory(const fs::path& dir) : fOld(fs::current_path()) { fs::current_path(dir); }
    ~InDirectory() { fs::current_path(fOld); }

private:
    fs::path fOld;
};

// An image made under the name path, or null where this platform's file
// names cannot hold path: Windows refuses control characters, bytes that
// are not UTF-8 (its code page here) and a name that ends in a backslash.
RCPtr<AtrFile> ImageNamed(const std::string& path) {
    fs::path parent = fs::path(path).parent_path();
    if (!parent.empty() && parent != parent.root_name()) { // not "c:" alone
        fs::create_directories(parent);
    }
    MakeAtr(path);
#if defined(_WIN32)
    if (!std::ifstream(path).good()) {
        std::cout << "case skipped, no such file name on Windows: " << path << "\n";
        return RCPtr<AtrFile>();
    }
#endif
    return RCPtr<AtrFile>(new AtrFile(path.c_str()));
}

TEST(AtrFileTest, FileNameFollowsTheLastSlashOfEitherKind) {
    struct Case {
        const char* path;
        const char* fileName;
    };
    const Case cases[] = {
        {"a.atr", "a.atr"},           {"games\\game.atr", "game.atr"},
        {"x\\y\\z.atr", "z.atr"},     {"tools/util.atr", "util.atr"},
        {"a\\b/c.atr", "c.atr"},      {"a/b\\c.atr", "c.atr"},
        {"c:util.atr", "c:util.atr"}, {"dir\\", ""},
    };
    TempDir dir;
    InDirectory inside(dir.Path());
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        RCPtr<AtrFile> atr = ImageNamed(c.path);
        if (!atr.IsNotNull()) {
            continue;
        }
        EXPECT_STREQ(atr->GetPath(), c.path);
        EXPECT_STREQ(atr->GetFileName(), c.fileName);
    }
}

TEST(AtrFileTest, ShortNames) {
    struct Case {
        std::string path;
        const char* name; // the 10 bytes
    };
    const Case cases[] = {
        {"game disk 1.ATR", "47 41 4D 45 20 44 49 53 4B 20"},
        {"a.atr", "41 00 00 00 00 00 00 00 00 00"},
        {"x.atr", "58 00 00 00 00 00 00 00 00 00"},
        {".atr", "2E 41 54 52 00 00 00 00 00 00"},
        {".ATR", "2E 41 54 52 00 00 00 00 00 00"},
        {"Ab.aTr", "41 42 00 00 00 00 00 00 00 00"},
        {"dos{2}.atr", "44 4F 53 32 00 00 00 00 00 00"},
        {"tools/util.atr", "55 54 49 4C 00 00 00 00 00 00"},
        {"games\\game.atr", "47 41 4D 45 00 00 00 00 00 00"},
        {"game.atr.atr", "47 41 4D 45 2E 41 54 52 00 00"},
        {"x.atrx", "58 2E 41 54 52 58 00 00 00 00"},
        {"abcdefghijklmnop", "41 42 43 44 45 46 47 48 49 4A"},
        // The edges of what is taken: blank, underscore, z.
        {" !@[]^_z.atr", "20 21 40 5B 5D 5E 5F 5A 00 00"},
        // Skipped, and not counted: grave accent, 0x7B-0x7F.
        {"a`b~c|d}e\x7f"
         "f.atr",
         "41 42 43 44 45 46 00 00 00 00"},
        {"``abcdefghij{k}.atr", "41 42 43 44 45 46 47 48 49 4A"},
        // Skipped: control characters and bytes from 0x80 up.
        {"\x01"
         "a\x1f"
         "b\xc3\xa9"
         "c\x80\xff"
         "d.atr",
         "41 42 43 44 00 00 00 00 00 00"},
        {"dir\\", "00 00 00 00 00 00 00 00 00 00"},
    };
    TempDir dir;
    InDirectory inside(dir.Path());
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        RCPtr<AtrFile> atr = ImageNamed(c.path);
        if (!atr.IsNotNull()) {
            continue;
        }
        std::vector<uint8_t> out(12, 0xEE);
        atr->GetShortName(out.data());
        EXPECT_EQ(std::vector<uint8_t>(out.begin(), out.begin() + 10), Hex(c.name));
        // Exactly 10 bytes, no terminator.
        EXPECT_EQ(out[10], 0xEE);
        EXPECT_EQ(out[11], 0xEE);
    }
}

// ---------------------------------------------------------------------------
// Separator

TEST(SeparatorTest, OneSharedInstance) {
    RCPtr<Separator> first = Separator::GetInstance();
    RCPtr<Separator> second = Separator::GetInstance();
    EXPECT_TRUE(first.IsNotNull());
    EXPECT_EQ(first.Get(), second.Get());
    EXPECT_FALSE(first->IsAtrFile());
    EXPECT_TRUE(first->IsSeparator());
    EXPECT_EQ(first->GetSectorCount(), 0u);
    EXPECT_EQ(first->GetStartSector(), 0);
}

TEST(SeparatorTest, EveryBreakAddsAReference) {
    for (int k : {1, 2, 5}) {
        SCOPED_TRACE(k);
        std::vector<RCPtr<CDBlock>> atrlist;
        for (int i = 0; i < k; ++i) {
            atrlist.push_back(Separator::GetInstance());
        }
        for (const RCPtr<CDBlock>& block : atrlist) {
            EXPECT_EQ(block.Get(), atrlist[0].Get());
        }
        // The class-wide holder keeps one more.
        EXPECT_EQ(atrlist[0]->GetRefCount(), k + 1);
    }
}

TEST(SeparatorDeathTest, IsNeverWritten) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    TempDir dir;
    const std::string image = dir / "cd.img";
    EXPECT_DEATH(
        {
            RCPtr<ImageWriter> writer(OpenImageWriter(image));
            Separator::GetInstance()->WriteData(writer);
        },
        "false");
}

} // namespace
