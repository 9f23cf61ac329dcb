// SPDX-License-Identifier: MIT
// The image phase end to end: the bytes of whole CD images built by the
// binary, the console output around them, and the runs that must stop
// before, while or after writing.

#include "TestSupport.h"

#include "core/CDBlock.h"
#include "driver/corvane.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <map>
#include <set>
#include <string>
#include <vector>

using namespace testsupport;

namespace {

constexpr size_t kSector = 512;
constexpr size_t kHalf = 256;

std::vector<uint8_t> Bytes(size_t count, uint8_t value) {
    return std::vector<uint8_t>(count, value);
}

std::vector<uint8_t> Join(std::vector<uint8_t> a, const std::vector<uint8_t>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

std::vector<uint8_t> Slice(const std::vector<uint8_t>& bytes, size_t offset, size_t count) {
    if (offset + count > bytes.size()) {
        ADD_FAILURE() << "slice " << offset << "+" << count << " beyond " << bytes.size();
        return {};
    }
    return std::vector<uint8_t>(bytes.begin() + offset, bytes.begin() + offset + count);
}

// Compares two byte strings and names the first difference instead of
// printing megabytes.
::testing::AssertionResult SameBytes(const std::vector<uint8_t>& actual,
                                     const std::vector<uint8_t>& expected) {
    size_t n = std::min(actual.size(), expected.size());
    for (size_t i = 0; i < n; ++i) {
        if (actual[i] != expected[i]) {
            char text[160];
            std::snprintf(text, sizeof text,
                          "first difference at byte %zu (sector %zu, offset %zu): is %02X, should "
                          "be %02X",
                          i, i / kSector, i % kSector, actual[i], expected[i]);
            return ::testing::AssertionFailure() << text;
        }
    }
    if (actual.size() != expected.size()) {
        return ::testing::AssertionFailure()
               << "size is " << actual.size() << ", should be " << expected.size();
    }
    return ::testing::AssertionSuccess();
}

std::vector<uint8_t> Le3(uint32_t value) {
    return {uint8_t(value), uint8_t(value >> 8), uint8_t(value >> 16)};
}

// The partition entry of a 720-sector single-density image with the given
// 10-byte name in hex.
std::vector<uint8_t> Entry720(const std::string& nameHex, int slot, uint32_t start) {
    return Join(Join(Join(Hex(nameHex), {uint8_t(0x10 + slot), 0x80}), Le3(start)),
                Hex("D1 02 00"));
}

// Drive slot d as an assigned copy of an entry: byte 17 gets the drive number.
std::vector<uint8_t> Drive(std::vector<uint8_t> entry, int drive) {
    entry[17] = uint8_t((entry[17] & 0x0F) | (drive << 4));
    return entry;
}

std::vector<uint8_t> UnassignedDrive(int drive) {
    return Join(Hex("00 00 00 00 00 00 00 00 00 00 80 48 FF FF FF FF FF"), {uint8_t(drive << 4)});
}

// The whole config sector from its nine drive slots and its checksum bytes
// A and S, worked out by hand from the device's rule for these bytes (or,
// with none given, by the rule above, which must agree with the hand).
std::vector<uint8_t> ConfigSector(const std::vector<std::vector<uint8_t>>& drives,
                                  const std::string& checksumHex = "") {
    std::vector<uint8_t> sector;
    for (const auto& drive : drives) {
        sector = Join(sector, drive);
    }
    EXPECT_EQ(sector.size(), 162u);
    sector = Join(sector, Hex(kConfigSectorTail));
    const std::vector<uint8_t> checksum = ConfigChecksum(sector);
    if (!checksumHex.empty()) {
        EXPECT_EQ(checksum, Hex(checksumHex)) << "the checksum rule and the hand disagree";
    }
    sector = Join(sector, checksum);
    return Join(sector, Bytes(256, 0xFF));
}

// An ATR image block as the image holds it: a fill half sector, every Atari
// sector in a half sector of its own (128-byte sectors topped up with 0xFF),
// then fill half sectors up to `blockSectors`.
std::vector<uint8_t> AtrBlock(const AtrSpec& shape, size_t blockSectors) {
    std::vector<uint8_t> block = Bytes(kHalf, 0xFF);
    for (uint32_t k = 1; k <= shape.sectors; ++k) {
        std::vector<uint8_t> data = AtrSectorData(shape, k);
        data.resize(kHalf, 0xFF);
        block.insert(block.end(), data.begin(), data.end());
    }
    EXPECT_LE(block.size(), blockSectors * kSector);
    block.resize(blockSectors * kSector, 0xFF);
    return block;
}

// The 8 sectors of a partition list from its entries, slots 0, 1, ... Sector
// 0 of the list is all 0xFF; each later sector holds a run of 18-byte entries
// (slots 0-11 from byte 36 of sector 1, then 14 slots from byte 0 of each of
// sectors 2 to 7), and its bytes 252-511 stay 0xFF.
std::vector<uint8_t> PartitionListBlock(const std::vector<std::vector<uint8_t>>& entries) {
    struct Run {
        size_t firstSlot;
        size_t offset; // in the block
    };
    const Run runs[] = {{0, 548},   {12, 1024}, {26, 1536}, {40, 2048},
                        {54, 2560}, {68, 3072}, {82, 3584}, {96, 0}};
    std::vector<uint8_t> block = Bytes(8 * kSector, 0xFF);
    for (size_t r = 0; r + 1 < std::size(runs); ++r) {
        for (size_t n = runs[r].firstSlot; n < runs[r + 1].firstSlot && n < entries.size(); ++n) {
            std::copy(entries[n].begin(), entries[n].end(),
                      block.begin() + runs[r].offset + 18 * (n - runs[r].firstSlot));
        }
    }
    return block;
}

std::string Listing(int sector, const std::string& label) {
    char number[16];
    std::snprintf(number, sizeof number, "%8d", sector);
    return number + label;
}

// Checks the info sector: the text, the number of lists and the sector of
// the list of partition lists.
void ExpectInfoSector(const std::vector<uint8_t>& sector, const std::string& numbersHex) {
    ASSERT_EQ(sector.size(), kSector);
    std::string text(sector.begin(), sector.begin() + 26);
    EXPECT_EQ(text, "created with Corvane V0.13");
    EXPECT_EQ(sector[26], 0x9B);
    size_t lineEnds = 0;
    size_t last = 0;
    for (size_t i = 0; i < 256; ++i) {
        if (sector[i] == 0x9B) {
            ++lineEnds;
            last = i;
        }
    }
    EXPECT_EQ(lineEnds, 3u);
    EXPECT_EQ(Slice(sector, last + 1, 255 - last), Bytes(255 - last, 0xFF));
    EXPECT_EQ(Slice(sector, 256, 5), Hex(numbersHex));
    EXPECT_EQ(Slice(sector, 261, 251), Bytes(251, 0xFF));
}

// The road of a typical run: a.atr and b.atr of 720 single-density sectors.
struct TypicalRun {
    TempDir dir;
    AtrSpec a;
    AtrSpec b;
    TypicalRun() {
        a.seed = 1;
        b.seed = 2;
        MakeAtr(dir / "a.atr", a);
        MakeAtr(dir / "b.atr", b);
        WriteFile(dir / "list.txt", "a.atr\nb.atr\n");
    }
    std::vector<uint8_t> Expected() const {
        const std::vector<uint8_t> entryA =
            Hex("41 00 00 00 00 00 00 00 00 00 10 80 0B 00 00 D1 02 00");
        const std::vector<uint8_t> entryB =
            Hex("42 00 00 00 00 00 00 00 00 00 11 80 74 01 00 D1 02 00");
        std::vector<std::vector<uint8_t>> drives = {Drive(entryA, 0), Drive(entryB, 1)};
        for (int d = 2; d < 9; ++d) {
            drives.push_back(UnassignedDrive(d));
        }
        std::vector<uint8_t> image = ConfigSector(drives, "E7 6E");
        // Sector 1, the info sector, is checked on its own; take it as read.
        image = Join(image, Bytes(kSector, 0));
        image = Join(image, Join(Hex("03 00 00"), Bytes(509, 0xFF)));
        image = Join(image, PartitionListBlock({entryA, entryB}));
        image = Join(image, AtrBlock(a, 361));
        image = Join(image, AtrBlock(b, 361));
        EXPECT_EQ(image.size(), 733 * kSector);
        image = Join(image, Bytes(167 * kSector, 0xFF));
        image = Join(image, Bytes(600 * kSector, 0x00));
        return image;
    }
};

// The image with the info sector replaced by the expected placeholder.
std::vector<uint8_t> WithoutInfoSector(std::vector<uint8_t> image) {
    if (image.size() >= 2 * kSector) {
        std::fill(image.begin() + kSector, image.begin() + 2 * kSector, 0);
    }
    return image;
}

} // namespace

TEST(BuildImage, TypicalRunByteForByte) {
    TypicalRun run;
    const std::vector<uint8_t> expected = run.Expected();
    struct Case {
        const char* name;
        std::vector<std::string> args;
        std::string file;
        std::vector<std::string> lines;
    };
    const std::vector<std::string> quiet = {
        "checking images...",
        "calculating image layout",
        "total image size is 1MB (375 CD sectors)",
        "creating image",
    };
    const std::vector<std::string> verbose = {
        "checking images...",
        "",
        "found 2 ATR images, need 1 partition list(s)",
        "",
        "calculating image layout",
        "       0 : config sector",
        "       1 : info sector",
        "       2 : list of partition lists",
        "       3 : partition list 1",
        "      11 : a.atr",
        "     372 : b.atr",
        "     733   total data sectors",
        "767 padding sectors will be appended",
        "",
        "total image size is 1MB (375 CD sectors)",
        "creating image",
    };
    const Case cases[] = {
        {"plain",
         {"list.txt", "out.img"},
         "out.img",
         Concat(quiet, {"successfully created out.img"})},
        {"verbose",
         {"-v", "list.txt", "out.img"},
         "out.img",
         Concat(verbose, {"successfully created out.img"})},
        {"split",
         {"-s", "list.txt", "out.img"},
         "out.img.000",
         Concat(quiet, {"successfully created out.img.xxx"})},
        {"split and verbose",
         {"-s", "-v", "list.txt", "out.img"},
         "out.img.000",
         Concat(verbose, {"successfully created out.img.xxx"})},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir work;
        CopyFiles(run.dir.Path(), work.Path());
        RunResult r = RunCorvane(c.args, work.Path().string());
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.Lines(), Concat(kBanner, c.lines));
        EXPECT_EQ(r.err, "");
        EXPECT_EQ(DirectoryEntries(work.Path()),
                  (std::set<std::string>{"a.atr", "b.atr", "list.txt", c.file}));
        std::vector<uint8_t> image = ReadBytes(work / c.file);
        EXPECT_TRUE(SameBytes(WithoutInfoSector(image), expected));
        ExpectInfoSector(Slice(image, kSector, kSector), "01 00 02 00 00");
    }
}

TEST(BuildImage, FillUpToMultiplesOf225AndOfFourWithAMinimumOf1200Sectors) {
    struct Case {
        uint32_t atrSectors; // one image of this many sectors
        uint16_t sectorSize;
        int dataSectors;
        int fill;
        int total;
        std::string sizeLine;
    };
    // Every image takes at least 361 sectors, so with the 11 directory
    // sectors the smallest data end is 372; it gets the minimum size too.
    const Case cases[] = {
        {720, 128, 372, 228, 1200, "total image size is 1MB (300 CD sectors)"},
        {877, 256, 450, 150, 1200, "total image size is 1MB (300 CD sectors)"},
        {879, 128, 451, 225, 1276, "total image size is 1MB (319 CD sectors)"},
        {1777, 256, 900, 0, 1500, "total image size is 1MB (375 CD sectors)"},
        {1977, 128, 1000, 128, 1728, "total image size is 1MB (432 CD sectors)"},
        {4921, 128, 2472, 4, 3076, "total image size is 2MB (769 CD sectors)"},
        // The writer passes its output on in blocks of 1 MiB (2048 sectors):
        // here the last Atari sector starts right at the first block's end
        // (11 sectors, 4 half sectors of the fill and the three short
        // sectors, 4,070 long ones), and the data end one sector after it.
        {4074, 256, 2049, 203, 2852, "total image size is 1MB (713 CD sectors)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE("data sectors " + std::to_string(c.dataSectors));
        TempDir dir;
        AtrSpec shape;
        shape.sectors = c.atrSectors;
        shape.sectorSize = c.sectorSize;
        MakeAtr(dir / "img.atr", shape);
        WriteFile(dir / "list.txt", "img.atr\n");
        RunResult r = RunCorvane({"-v", "list.txt", "out.img"}, dir.Path().string());
        EXPECT_EQ(r.status, 0);
        std::vector<std::string> lines = r.Lines();
        std::vector<std::string> expected = {
            Listing(11, " : img.atr"),
            Listing(c.dataSectors, "   total data sectors"),
            std::to_string(c.fill + 600) + " padding sectors will be appended",
            "",
            c.sizeLine,
            "creating image",
            "successfully created out.img",
        };
        ASSERT_GE(lines.size(), expected.size());
        EXPECT_EQ(std::vector<std::string>(lines.end() - expected.size(), lines.end()), expected);

        std::vector<uint8_t> image = ReadBytes(dir / "out.img");
        ASSERT_EQ(image.size(), c.total * kSector);
        // The last Atari sector, then the fill, then the trailer.
        std::vector<uint8_t> last = AtrSectorData(shape, c.atrSectors);
        last.resize(kHalf, 0xFF);
        EXPECT_EQ(Slice(image, 11 * kSector + c.atrSectors * kHalf, kHalf), last);
        EXPECT_EQ(Slice(image, c.dataSectors * kSector, c.fill * kSector),
                  Bytes(c.fill * kSector, 0xFF));
        EXPECT_EQ(Slice(image, (c.dataSectors + c.fill) * kSector, 600 * kSector),
                  Bytes(600 * kSector, 0x00));
        // A double-density image is flagged in its entry.
        EXPECT_EQ(image[4 * kSector + 36 + 11], c.sectorSize == 256 ? 0xA0 : 0x80);

        // And the whole image, byte for byte: IMG in slot 0 and drive 0, at
        // sector 11, as long as it reports (at least 720) plus one.
        const std::vector<uint8_t> entry =
            Join(Join(Hex("49 4D 47 00 00 00 00 00 00 00 10"),
                      {uint8_t(c.sectorSize == 256 ? 0xA0 : 0x80), 0x0B, 0x00, 0x00}),
                 Le3(std::max<uint32_t>(c.atrSectors, 720) + 1));
        std::vector<std::vector<uint8_t>> drives = {Drive(entry, 0)};
        for (int d = 1; d < 9; ++d) {
            drives.push_back(UnassignedDrive(d));
        }
        std::vector<uint8_t> bytes = ConfigSector(drives);
        bytes = Join(bytes, Bytes(kSector, 0)); // the info sector, checked below
        bytes = Join(bytes, Join(Hex("03 00 00"), Bytes(509, 0xFF)));
        bytes = Join(bytes, PartitionListBlock({entry}));
        bytes = Join(bytes, AtrBlock(shape, c.dataSectors - 11));
        bytes = Join(bytes, Bytes(c.fill * kSector, 0xFF));
        bytes = Join(bytes, Bytes(600 * kSector, 0x00));
        EXPECT_TRUE(SameBytes(WithoutInfoSector(image), bytes));
        ExpectInfoSector(Slice(image, kSector, kSector), "01 00 02 00 00");
    }
}

// The size line rounds to the nearest MiB (2048 sectors), a half up. 63
// three-sector images take 361 sectors each: 11 + 63 * 361 = 22,754 data
// sectors, 198 fill sectors and the trailer make 23,552, exactly 11.5 MiB.
TEST(BuildImage, SizeLineRoundsHalfAMebibyteUp) {
    struct Case {
        int images;
        size_t sectors;
        std::string sizeLine;
    };
    const Case cases[] = {
        {62, 23100, "total image size is 11MB (5775 CD sectors)"},
        {63, 23552, "total image size is 12MB (5888 CD sectors)"},
    };
    TempDir dir;
    AtrSpec small;
    small.sectors = 3;
    MakeAtr(dir / "a.atr", small);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.images);
        WriteFile(dir / "list.txt", Repeat("a.atr\n", c.images));
        RunResult r = RunCorvane({"list.txt", "out.img"}, dir.Path().string());
        EXPECT_EQ(r.status, 0);
        std::vector<std::string> lines = r.Lines();
        ASSERT_GE(lines.size(), 6u);
        EXPECT_EQ(lines[5], c.sizeLine);
        EXPECT_EQ(fs::file_size(dir / "out.img"), c.sectors * kSector);
    }
}

// 96 images fill the first list; the separator after them starts no third
// list, and the 97th image opens the second.
TEST(BuildImage, NinetySixImagesSeparatorAndOneMore) {
    TempDir dir;
    std::string list;
    std::vector<AtrSpec> specs(97);
    for (int i = 0; i < 97; ++i) {
        specs[i].sectors = 720;
        specs[i].seed = uint8_t(i);
        char name[16];
        std::snprintf(name, sizeof name, "i%02d.atr", i);
        MakeAtr(dir / name, specs[i]);
        list += std::string(name) + "\n" + (i == 95 ? "--\n" : "");
    }
    WriteFile(dir / "list.txt", list);
    RunResult r = RunCorvane({"-v", "list.txt", "out.img"}, dir.Path().string());
    EXPECT_EQ(r.status, 0);
    // 98 entries give a progress step of 4: a line after entries 3, 7, ..., 95
    // (entry 96 is the separator, entry 97 is not at such an index). After
    // entry i the writer stands at 19 + 361 * (i + 1) of the 35,100 sectors of
    // data and fill: 1463 is 4 %, 34675 is 98 %.
    std::vector<std::string> progress;
    for (int percent : {4,  8,  12, 16, 20, 24, 28, 32, 37, 41, 45, 49,
                        53, 57, 61, 65, 69, 74, 78, 82, 86, 90, 94, 98}) {
        progress.push_back("finished : " + std::to_string(percent) + "%");
    }
    std::vector<std::string> expected = {
        "checking images...",
        "",
        "found 97 ATR images, need 2 partition list(s)",
        "",
        "calculating image layout",
        "       0 : config sector",
        "       1 : info sector",
        "       2 : list of partition lists",
        "       3 : partition list 1",
        "      11 : partition list 2",
    };
    for (int i = 0; i < 97; ++i) {
        char name[16];
        std::snprintf(name, sizeof name, "i%02d.atr", i);
        expected.push_back(Listing(19 + 361 * i, std::string(" : ") + name));
    }
    expected =
        Concat(expected, {"   35036   total data sectors", "664 padding sectors will be appended",
                          "", "total image size is 17MB (8925 CD sectors)", "creating image"});
    expected = Concat(expected, progress);
    expected.push_back("successfully created out.img");
    EXPECT_EQ(r.Lines(), Concat(kBanner, expected));
    ASSERT_GT(r.Lines().size(), kBanner.size() + 106);
    EXPECT_EQ(r.Lines()[kBanner.size() + 10], "      19 : i00.atr");
    EXPECT_EQ(r.Lines()[kBanner.size() + 106], "   34675 : i96.atr");

    std::vector<uint8_t> image = ReadBytes(dir / "out.img");
    ASSERT_EQ(image.size(), 35700 * kSector);
    auto nameHex = [](int i) {
        char hex[40];
        std::snprintf(hex, sizeof hex, "49 %02X %02X 00 00 00 00 00 00 00", '0' + i / 10,
                      '0' + i % 10);
        return std::string(hex);
    };
    std::vector<std::vector<uint8_t>> entries;
    for (int i = 0; i < 96; ++i) {
        entries.push_back(Entry720(nameHex(i), i, 19 + 361 * i));
    }
    // Slot 95 is the last entry of sector 7 of the first list (block byte
    // 3818); the 97th image is slot 0 of the second list.
    EXPECT_EQ(Slice(image, (3 + 7) * kSector + 234, 18),
              Hex("49 39 35 00 00 00 00 00 00 00 6F 80 0A 86 00 D1 02 00"));
    const std::vector<uint8_t> last = Hex("49 39 36 00 00 00 00 00 00 00 10 80 73 87 00 D1 02 00");

    // Drives 0-8 hold the first nine images; the tenth is in no drive.
    std::vector<std::vector<uint8_t>> drives;
    for (int d = 0; d < 9; ++d) {
        drives.push_back(Drive(entries[d], d));
    }
    EXPECT_EQ(Slice(image, 144, 18), Hex("49 30 38 00 00 00 00 00 00 00 18 80 5B 0B 00 D1 02 80"));
    EXPECT_EQ(Slice(image, 0, kSector), ConfigSector(drives, "8B A1"));
    ExpectInfoSector(Slice(image, kSector, kSector), "02 00 02 00 00");
    EXPECT_EQ(Slice(image, 2 * kSector, kSector), Join(Hex("03 00 00 0B 00 00"), Bytes(506, 0xFF)));
    EXPECT_TRUE(SameBytes(Slice(image, 3 * kSector, 8 * kSector), PartitionListBlock(entries)));
    EXPECT_TRUE(SameBytes(Slice(image, 11 * kSector, 8 * kSector), PartitionListBlock({last})));
    EXPECT_TRUE(SameBytes(Slice(image, 19 * kSector, 361 * kSector), AtrBlock(specs[0], 361)));
    EXPECT_TRUE(SameBytes(Slice(image, 34675 * kSector, 361 * kSector), AtrBlock(specs[96], 361)));
}

TEST(BuildImage, SeparatorBeforeTheFifthImage) {
    TempDir dir;
    std::vector<AtrSpec> specs(5);
    for (int i = 0; i < 5; ++i) {
        specs[i].seed = uint8_t(10 + i);
        MakeAtr(dir / ("g" + std::to_string(i) + ".atr"), specs[i]);
    }
    WriteFile(dir / "list.txt", "g0.atr\ng1.atr\ng2.atr\ng3.atr\n--\ng4.atr\n");
    RunResult r = RunCorvane({"list.txt", "out.img"}, dir.Path().string());
    EXPECT_EQ(r.status, 0) << r.out;
    std::vector<uint8_t> image = ReadBytes(dir / "out.img");
    // 19 + 5 * 361 = 1824 data sectors, 204 fill sectors, 600 trailer sectors.
    ASSERT_EQ(image.size(), 2628 * kSector);

    const std::vector<std::vector<uint8_t>> entries = {
        Hex("47 30 00 00 00 00 00 00 00 00 10 80 13 00 00 D1 02 00"),
        Hex("47 31 00 00 00 00 00 00 00 00 11 80 7C 01 00 D1 02 00"),
        Hex("47 32 00 00 00 00 00 00 00 00 12 80 E5 02 00 D1 02 00"),
        Hex("47 33 00 00 00 00 00 00 00 00 13 80 4E 04 00 D1 02 00"),
    };
    const std::vector<uint8_t> fifth = Hex("47 34 00 00 00 00 00 00 00 00 10 80 B7 05 00 D1 02 00");
    std::vector<std::vector<uint8_t>> drives;
    for (int d = 0; d < 4; ++d) {
        drives.push_back(Drive(entries[d], d));
    }
    for (int d = 4; d < 9; ++d) {
        drives.push_back(UnassignedDrive(d));
    }
    EXPECT_EQ(Slice(image, 0, 162), Hex("47 30 00 00 00 00 00 00 00 00 10 80 13 00 00 D1 02 00 "
                                        "47 31 00 00 00 00 00 00 00 00 11 80 7C 01 00 D1 02 10 "
                                        "47 32 00 00 00 00 00 00 00 00 12 80 E5 02 00 D1 02 20 "
                                        "47 33 00 00 00 00 00 00 00 00 13 80 4E 04 00 D1 02 30 "
                                        "00 00 00 00 00 00 00 00 00 00 80 48 FF FF FF FF FF 40 "
                                        "00 00 00 00 00 00 00 00 00 00 80 48 FF FF FF FF FF 50 "
                                        "00 00 00 00 00 00 00 00 00 00 80 48 FF FF FF FF FF 60 "
                                        "00 00 00 00 00 00 00 00 00 00 80 48 FF FF FF FF FF 70 "
                                        "00 00 00 00 00 00 00 00 00 00 80 48 FF FF FF FF FF 80"));
    EXPECT_EQ(Slice(image, 0, kSector), ConfigSector(drives, "BC 5B"));
    ExpectInfoSector(Slice(image, kSector, kSector), "02 00 02 00 00");
    EXPECT_EQ(Slice(image, 2 * kSector, kSector), Join(Hex("03 00 00 0B 00 00"), Bytes(506, 0xFF)));
    EXPECT_TRUE(SameBytes(Slice(image, 3 * kSector, 8 * kSector), PartitionListBlock(entries)));
    EXPECT_TRUE(SameBytes(Slice(image, 11 * kSector, 8 * kSector), PartitionListBlock({fifth})));
    EXPECT_TRUE(SameBytes(Slice(image, 1463 * kSector, 361 * kSector), AtrBlock(specs[4], 361)));
}

// A progress line follows every image whose index in the file list (breaks
// counted) is one less than a multiple of a twentieth of the entries; it gives
// the writer's sector as a percentage of data and fill, rounded down.
TEST(BuildImage, ProgressLinesEveryTwentiethOfTheEntries) {
    struct Case {
        const char* name;
        std::string list;
        std::vector<int> percents;
    };
    const std::string a = "a.atr\n";
    // Images of 361 sectors each.
    const Case cases[] = {
        // 19 entries: a step of 0, no progress line.
        {"19 images", Repeat(a, 19), {}},
        // Step 1: a line after every image; after image k the writer stands
        // at 11 + 361 k of 7428 sectors (7231 of data, 197 of fill).
        {"20 images", Repeat(a, 20), {5,  9,  14, 19, 24, 29, 34, 39, 43, 48,
                                      53, 58, 63, 68, 73, 77, 82, 87, 92, 97}},
        // Step 1, but the separator's index prints nothing; 6976 sectors.
        {"19 images and a separator",
         Repeat(a, 19) + "--\n",
         {5, 10, 15, 20, 26, 31, 36, 41, 46, 51, 57, 62, 67, 72, 77, 82, 88, 93, 98}},
        // 40 entries with breaks at index 5 and 10: three lists, step 2, a
        // line after the images at odd indices only; 13952 sectors. Index 7
        // is the 7th image, at 27 + 361 * 7 = 2554 sectors: 18 %.
        {"40 entries",
         Repeat(a, 5) + "--\n" + Repeat(a, 4) + "--\n" + Repeat(a, 29),
         {5, 10, 18, 23, 26, 31, 36, 41, 46, 51, 57, 62, 67, 72, 77, 82, 88, 93, 98}},
    };
    TempDir dir;
    AtrSpec small;
    small.sectors = 3;
    MakeAtr(dir / "a.atr", small);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        WriteFile(dir / "list.txt", c.list);
        RunResult r = RunCorvane({"list.txt", "out.img"}, dir.Path().string());
        EXPECT_EQ(r.status, 0);
        std::vector<std::string> lines = r.Lines();
        std::vector<std::string> progress;
        for (size_t i = 0; i < lines.size(); ++i) {
            if (lines[i] == "creating image") {
                progress.assign(lines.begin() + i + 1, lines.end() - 1);
            }
        }
        std::vector<std::string> expected;
        for (int percent : c.percents) {
            expected.push_back("finished : " + std::to_string(percent) + "%");
        }
        EXPECT_EQ(progress, expected);
        EXPECT_EQ(lines.back(), "successfully created out.img");
    }
}

TEST(BuildImage, OutputThatCannotBeCreatedOrWritten) {
    struct Case {
        const char* name;
        std::vector<std::string> args;
        std::string last;
    };
    const Case cases[] = {
        {"missing directory", {"list.txt", "nodir/out.img"}, "error creating nodir/out.img"},
        {"missing directory, split",
         {"-s", "list.txt", "nodir/out.img"},
         "error creating nodir/out.img.000"},
        // "full" is a full device made in the run's folder.
        {"full disk", {"list.txt", "full"}, "error writing full"},
        {"full disk with a layout file",
         {"-l", "layout.txt", "list.txt", "full"},
         "error writing full"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TypicalRun run;
        if (c.args.back() == "full") {
            const std::string why = MakeFullDevice(run.dir / "full");
            if (!why.empty()) {
                GTEST_SKIP() << "the full-disk rows need a full device: " << why;
            }
        }
        std::set<std::string> before = DirectoryEntries(run.dir.Path());
        RunResult r = RunCorvane(c.args, run.dir.Path().string());
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.Lines(), Concat(kBanner, {"checking images...", "calculating image layout",
                                              "total image size is 1MB (375 CD sectors)",
                                              "creating image", c.last}));
        EXPECT_EQ(DirectoryEntries(run.dir.Path()), before);
    }
}

TEST(BuildImage, TooManyPartitionListsAreRefusedBeforeAnythingIsMade) {
    TempDir dir;
    AtrSpec small;
    small.sectors = 3;
    MakeAtr(dir / "a.atr", small);
    WriteFile(dir / "list.txt", Repeat("a.atr\n--\n", 65536));
    std::set<std::string> before = DirectoryEntries(dir.Path());
    RunResult r = RunCorvane({"-v", "list.txt", "out.img"}, dir.Path().string());
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.Lines(), Concat(kBanner, {"checking images...", "",
                                          "found 65536 ATR images, need 65536 partition list(s)",
                                          "too many partition lists: 65536 (at most 65535)"}));
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(DirectoryEntries(dir.Path()), before);
}

TEST(BuildImage, StartSectorBeyond24BitsIsRefusedBeforeAnythingIsWritten) {
    TempDir dir;
    // The largest image a partition entry can describe: blocks of 131,072
    // sectors, so the 129th image (index 128) would start at 19 + 2^24.
    AtrSpec big;
    big.sectors = 262142;
    MakeAtr(dir / "big.atr", big);
    WriteFile(dir / "list.txt", Repeat("big.atr\n", 129));
    std::set<std::string> before = DirectoryEntries(dir.Path());
    RunResult r = RunCorvane({"-l", "layout.txt", "list.txt", "out.img"}, dir.Path().string());
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.Lines(),
              Concat(kBanner, {"checking images...", "calculating image layout",
                               "image too large: big.atr would start at sector 16777235, beyond "
                               "the highest sector a partition entry holds (16777215)"}));
    EXPECT_EQ(DirectoryEntries(dir.Path()), before);
}

// The same limit from the other side: 127 of those images end at sector
// 16,646,163, one of 262,103 sectors (131,052) brings the next to exactly
// 16,777,215, the highest a partition entry holds, and that is laid out.
// Naming the file list as the image stops the run after the size line, so
// the 8 GiB image is never written.
TEST(BuildImage, AnImageAtTheHighest24BitSectorIsLaidOut) {
    TempDir dir;
    MakeAtr(dir / "big.atr", {128, 262142});
    MakeAtr(dir / "rest.atr", {128, 262103});
    MakeAtr(dir / "small.atr", {128, 3});
    WriteFile(dir / "list.txt", Repeat("big.atr\n", 127) + "rest.atr\nsmall.atr\n");
    std::set<std::string> before = DirectoryEntries(dir.Path());
    RunResult r = RunCorvane({"-v", "list.txt", "list.txt"}, dir.Path().string());
    EXPECT_EQ(r.status, 1);
    std::vector<std::string> lines = r.Lines();
    ASSERT_GE(lines.size(), 8u);
    // 16,777,576 data sectors, 224 fill sectors up to 74,568 x 225, then the
    // trailer: 16,778,400 sectors, 8193.1 MiB, far more than a CD-R holds.
    EXPECT_EQ(std::vector<std::string>(lines.end() - 8, lines.end()),
              (std::vector<std::string>{
                  "16646163 : rest.atr",
                  "16777215 : small.atr",
                  "16777576   total data sectors",
                  "824 padding sectors will be appended",
                  "",
                  "total image size is 8193MB (4194600 CD sectors)",
                  "the image does not fit on an 80-minute CD-R: it has 4194600 CD sectors "
                  "(8590540800 bytes), the disc 359849 (736970752 bytes), and burning adds some "
                  "more",
                  "refusing to overwrite list.txt: it is an input file",
              }));
    EXPECT_EQ(DirectoryEntries(dir.Path()), before);
}
