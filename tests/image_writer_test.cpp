// SPDX-License-Identifier: MIT
// The image writer: the bytes of sectors, half sectors and fill, its
// counters, the chunk files of a split image, and the errors of files that
// cannot be created or written.

#include "TestSupport.h"

#include "core/ErrorObject.h"
#include "core/RCPtr.h"
#include "output/ImageWriter.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <set>
#include <string>
#include <vector>

using namespace testsupport;

namespace {

// Byte i is seed + 13 * i modulo 256. As 13 is odd, 256 bytes in a row hold each value once, so a
// shifted or cut half sector shows up in a comparison, and two different seeds differ at every
// index. After 256 bytes the pattern starts again.
std::vector<uint8_t> Pattern(size_t size, uint8_t seed) {
    std::vector<uint8_t> data(size);
    for (size_t i = 0; i < size; ++i) {
        data[i] = static_cast<uint8_t>(seed + i * 13);
    }
    return data;
}

// The tests use the value 0xFF to build the fill they expect wherever a null pointer was written.
std::vector<uint8_t> Bytes(size_t size, uint8_t value) {
    return std::vector<uint8_t>(size, value);
}

void Append(std::vector<uint8_t>& to, const std::vector<uint8_t>& bytes) {
    to.insert(to.end(), bytes.begin(), bytes.end());
}

// Writes `sectors` whole sectors, sector i filled with the byte i.
void WriteNumberedSectors(RCPtr<ImageWriter>& writer, int sectors) {
    for (int i = 0; i < sectors; ++i) {
        // The cast wraps after 255, so sector 256 holds the byte 0 again. The tests that compare
        // these contents write at most 12 sectors; the one that writes 1,000 looks at the count
        // and the file names alone.
        std::vector<uint8_t> data = Bytes(512, static_cast<uint8_t>(i));
        writer->WriteSector(data.data());
    }
}

// ---------------------------------------------------------------------------
// Bytes and counters

TEST(ImageWriterTest, SectorsHalfSectorsAndFill) {
    enum Op { Sector, HalfSector };
    struct Step {
        Op op;
        bool withData;
        int32_t sectorAfter;
        bool atStartAfter;
    };
    const Step steps[] = {
        {Sector, true, 1, true},      {HalfSector, true, 1, false},  {HalfSector, false, 2, true},
        {Sector, false, 3, true},     {HalfSector, false, 3, false}, {HalfSector, true, 4, true},
        {HalfSector, true, 4, false}, {HalfSector, true, 5, true},
    };
    TempDir dir;
    std::string image = dir / "cd.img";
    std::vector<uint8_t> expected;
    RCPtr<ImageWriter> writer(OpenImageWriter(image));
    EXPECT_EQ(writer->GetCurrentSector(), 0);
    EXPECT_TRUE(writer->IsAtSectorStart());
    uint8_t seed = 1;
    for (const Step& step : steps) {
        size_t size = step.op == Sector ? 512 : 256;
        std::vector<uint8_t> data = step.withData ? Pattern(size, seed++) : Bytes(size, 0xFF);
        const uint8_t* pointer = step.withData ? data.data() : nullptr;
        if (step.op == Sector) {
            writer->WriteSector(pointer);
        } else {
            writer->WriteHalfSector(pointer);
        }
        Append(expected, data);
        EXPECT_EQ(writer->GetCurrentSector(), step.sectorAfter);
        EXPECT_EQ(writer->IsAtSectorStart(), step.atStartAfter);
    }
    writer->Close();
    EXPECT_EQ(ReadBytes(image), expected);
    EXPECT_EQ(DirectoryEntries(dir.Path()), std::set<std::string>{"cd.img"});
}

// Released without Close, as when an error ends the run, the writer leaves
// nothing it wrote, and what was under the names before stays.
TEST(ImageWriterTest, ReleasingTheWriterWithoutCloseLeavesWhatWasThere) {
    for (bool split : {false, true}) {
        for (bool existed : {false, true}) {
            SCOPED_TRACE(::testing::Message() << split << existed);
            TempDir dir;
            std::string image = dir / "cd.img";
            if (existed) {
                WriteFile(image + (split ? ".000" : ""), "the earlier image");
            }
            RCPtr<ImageWriter> writer(OpenImageWriter(image, split, 5, 2));
            WriteNumberedSectors(writer, 5);
            writer.Reset();
            std::set<std::string> expected;
            if (existed) {
                expected.insert(split ? "cd.img.000" : "cd.img");
                EXPECT_EQ(ReadFile(image + (split ? ".000" : "")), "the earlier image");
            }
            EXPECT_EQ(DirectoryEntries(dir.Path()), expected);
        }
    }
}

// The outputs are opened before the first write, a missing one as an empty
// placeholder that holds its name; an image closed with nothing written is
// never put in place, and its placeholder goes.
TEST(ImageWriterTest, AnImageWithNothingWrittenIsNeverPutInPlace) {
    for (bool split : {false, true}) {
        SCOPED_TRACE(split);
        TempDir dir;
        const std::string file = split ? "cd.img.000" : "cd.img";
        RCPtr<ImageWriter> writer(OpenImageWriter(dir / "cd.img", split));
        EXPECT_EQ(DirectoryEntries(dir.Path()), std::set<std::string>{file});
        EXPECT_EQ(ReadFile(dir / file), "");
        try {
            writer->Close();
            ADD_FAILURE() << "no error";
        } catch (ErrorObject& error) {
            EXPECT_EQ(error.GetMessage(), "error writing " + (dir / file));
        }
        EXPECT_TRUE(DirectoryEntries(dir.Path()).empty());
        writer.Reset();
        EXPECT_TRUE(DirectoryEntries(dir.Path()).empty());
    }
}

TEST(ImageWriterTest, ExistingFileIsReplacedAtClose) {
    TempDir dir;
    std::string image = dir / "cd.img";
    WriteFile(image, std::string(4096, 'x'));
    RCPtr<ImageWriter> writer(OpenImageWriter(image));
    writer->WriteSector(nullptr);
    EXPECT_EQ(ReadFile(image), std::string(4096, 'x'));
    writer->Close();
    EXPECT_EQ(ReadBytes(image), Bytes(512, 0xFF));
    EXPECT_EQ(DirectoryEntries(dir.Path()), std::set<std::string>{"cd.img"});
}

TEST(ImageWriterDeathTest, WholeSectorOnlyAtASectorStart) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    for (int halfSectors : {1, 3}) {
        SCOPED_TRACE(halfSectors);
        TempDir dir;
        const std::string image = dir / "cd.img";
        EXPECT_DEATH(
            {
                RCPtr<ImageWriter> writer(OpenImageWriter(image));
                for (int i = 0; i < halfSectors; ++i) {
                    writer->WriteHalfSector(nullptr);
                }
                writer->WriteSector(nullptr);
            },
            "fIsAtSectorStart");
    }
}

// ---------------------------------------------------------------------------
// Chunk files

TEST(ImageWriterTest, ChunkFilesOfASplitImage) {
    const int32_t kChunk = 4; // sectors per chunk file
    struct Case {
        int sectors;
        std::vector<int64_t> chunkSizes; // chunk 000, 001, ...
    };
    const Case cases[] = {
        {1, {512}},
        {3, {1536}},
        {4, {2048}},
        {5, {2048, 512}},
        {8, {2048, 2048}},
        {9, {2048, 2048, 512}},
        {12, {2048, 2048, 2048}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.sectors);
        TempDir dir;
        std::string image = dir / "cd.img";
        RCPtr<ImageWriter> writer(OpenImageWriter(image, true, c.sectors, kChunk));
        WriteNumberedSectors(writer, c.sectors);
        writer->Close();

        std::set<std::string> expectedNames;
        std::vector<uint8_t> joined;
        for (size_t n = 0; n < c.chunkSizes.size(); ++n) {
            char name[16];
            std::snprintf(name, sizeof name, "cd.img.%03d", static_cast<int>(n));
            expectedNames.insert(name);
            std::vector<uint8_t> chunk = ReadBytes(dir / name);
            EXPECT_EQ(static_cast<int64_t>(chunk.size()), c.chunkSizes[n]) << name;
            Append(joined, chunk);
        }
        // The plain name is never used when splitting.
        EXPECT_EQ(DirectoryEntries(dir.Path()), expectedNames);
        std::vector<uint8_t> expected;
        for (int i = 0; i < c.sectors; ++i) {
            Append(expected, Bytes(512, static_cast<uint8_t>(i)));
        }
        EXPECT_EQ(joined, expected);
    }
}

TEST(ImageWriterTest, HalfSectorsNeverStraddleTwoChunks) {
    TempDir dir;
    std::string image = dir / "cd.img";
    RCPtr<ImageWriter> writer(OpenImageWriter(image, true, 2, 1));
    std::vector<uint8_t> halves[3] = {Pattern(256, 1), Pattern(256, 2), Pattern(256, 3)};
    writer->WriteHalfSector(halves[0].data());
    writer->WriteHalfSector(halves[1].data());
    writer->WriteHalfSector(halves[2].data());
    writer->WriteHalfSector(nullptr);
    writer->Close();
    std::vector<uint8_t> first = halves[0];
    Append(first, halves[1]);
    std::vector<uint8_t> second = halves[2];
    Append(second, Bytes(256, 0xFF));
    EXPECT_EQ(ReadBytes(dir / "cd.img.000"), first);
    EXPECT_EQ(ReadBytes(dir / "cd.img.001"), second);
    EXPECT_EQ(DirectoryEntries(dir.Path()).size(), 2u);
}

// Half sectors handed out for filling in place reach the image as if each
// had been written with WriteHalfSector: in order, counted, never spread
// over two chunk files, and only as many as are committed.
TEST(ImageWriterTest, HalfSectorsFilledInPlace) {
    TempDir dir;
    RCPtr<ImageWriter> writer(OpenImageWriter(dir / "cd.img", true, 4, 2));
    std::vector<uint8_t> expected;
    uint8_t seed = 0;
    auto fill = [&](uint32_t wanted, uint32_t commit, uint32_t expectGranted) {
        uint32_t granted = 0;
        uint8_t* room = writer->NextHalfSectors(wanted, granted);
        EXPECT_EQ(granted, expectGranted);
        for (uint32_t i = 0; i < granted; ++i) {
            std::vector<uint8_t> half = Pattern(256, ++seed);
            std::copy(half.begin(), half.end(), room + 256 * i);
            if (i < commit) {
                Append(expected, half);
            }
        }
        writer->CommitHalfSectors(commit);
    };
    writer->WriteHalfSector(nullptr);
    Append(expected, Bytes(256, 0xFF));
    fill(10, 2, 3); // three half sectors are left in chunk 000, two are used
    EXPECT_EQ(writer->GetCurrentSector(), 1);
    EXPECT_FALSE(writer->IsAtSectorStart());
    fill(10, 1, 1);
    EXPECT_EQ(writer->GetCurrentSector(), 2);
    EXPECT_TRUE(writer->IsAtSectorStart());
    fill(3, 3, 3); // chunk 001 begins
    EXPECT_EQ(writer->GetCurrentSector(), 3);
    EXPECT_FALSE(writer->IsAtSectorStart());
    writer->WriteHalfSector(nullptr);
    Append(expected, Bytes(256, 0xFF));
    writer->Close();
    std::vector<uint8_t> joined = ReadBytes(dir / "cd.img.000");
    EXPECT_EQ(joined.size(), 2u * 512);
    Append(joined, ReadBytes(dir / "cd.img.001"));
    EXPECT_EQ(joined, expected);
    EXPECT_EQ(DirectoryEntries(dir.Path()).size(), 2u);
}

// More half sectors than the writer's output block holds: it hands out what
// fits, and everything arrives in order.
TEST(ImageWriterTest, ManyHalfSectorsFilledInPlace) {
    TempDir dir;
    RCPtr<ImageWriter> writer(OpenImageWriter(dir / "cd.img"));
    const uint32_t kHalves = 20001; // 5 MB, with an odd half sector before
    writer->WriteHalfSector(nullptr);
    std::vector<uint8_t> expected = Bytes(256, 0xFF);
    for (uint32_t done = 0; done < kHalves;) {
        uint32_t granted = 0;
        uint8_t* room = writer->NextHalfSectors(kHalves - done, granted);
        ASSERT_GE(granted, 1u);
        ASSERT_LE(granted, kHalves - done);
        for (uint32_t i = 0; i < granted; ++i) {
            std::vector<uint8_t> half = Pattern(256, static_cast<uint8_t>(done + i));
            std::copy(half.begin(), half.end(), room + 256 * i);
            Append(expected, half);
        }
        writer->CommitHalfSectors(granted);
        done += granted;
    }
    EXPECT_EQ(writer->GetCurrentSector(), 10001);
    EXPECT_TRUE(writer->IsAtSectorStart());
    writer->Close();
    EXPECT_EQ(ReadBytes(dir / "cd.img"), expected);
}

// A writer into memory (for fuzzers) holds exactly the bytes a file would,
// beyond its own block size too.
TEST(ImageWriterTest, AnImageInMemory) {
    TempDir dir;
    std::vector<uint8_t> memory;
    RCPtr<ImageWriter> writers[2] = {OpenImageWriter(dir / "cd.img"), new ImageWriter(memory)};
    std::vector<uint8_t> expected;
    for (RCPtr<ImageWriter>& writer : writers) {
        expected.clear();
        for (int i = 0; i < 300; ++i) { // 300 x 1024 bytes
            std::vector<uint8_t> sector = Pattern(512, static_cast<uint8_t>(i));
            writer->WriteSector(sector.data());
            Append(expected, sector);
            writer->WriteHalfSector(nullptr);
            Append(expected, Bytes(256, 0xFF));
            uint32_t granted = 0;
            uint8_t* room = writer->NextHalfSectors(1, granted);
            ASSERT_EQ(granted, 1u);
            std::vector<uint8_t> half = Pattern(256, static_cast<uint8_t>(i + 7));
            std::copy(half.begin(), half.end(), room);
            writer->CommitHalfSectors(1);
            Append(expected, half);
        }
        EXPECT_EQ(writer->GetCurrentSector(), 600);
        writer->Close();
    }
    EXPECT_EQ(ReadBytes(dir / "cd.img"), expected);
    EXPECT_EQ(memory, expected);
    EXPECT_EQ(DirectoryEntries(dir.Path()).size(), 1u);
}

TEST(ImageWriterTest, ChunkNamesAppendAThreeDigitNumber) {
    struct Case {
        const char* imageName;
        std::set<std::string> files;
    };
    const Case cases[] = {
        {"cd.img", {"cd.img.000", "cd.img.001", "cd.img.002"}},
        {"cd.001", {"cd.001.000", "cd.001.001", "cd.001.002"}},
        {"cd", {"cd.000", "cd.001", "cd.002"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.imageName);
        TempDir dir;
        RCPtr<ImageWriter> writer(OpenImageWriter(dir / c.imageName, true, 5, 2));
        WriteNumberedSectors(writer, 5);
        writer->Close();
        EXPECT_EQ(DirectoryEntries(dir.Path()), c.files);
    }
}

TEST(ImageWriterTest, ASmallSplitImageStillGoesToChunkZero) {
    TempDir dir;
    RCPtr<ImageWriter> writer(OpenImageWriter(dir / "cd.img", true, 3));
    WriteNumberedSectors(writer, 3);
    writer->Close();
    EXPECT_EQ(DirectoryEntries(dir.Path()), std::set<std::string>{"cd.img.000"});
    EXPECT_EQ(ReadBytes(dir / "cd.img.000").size(), 3u * 512);
}

TEST(ImageWriterTest, WithoutSplittingTheChunkSizeDoesNotMatter) {
    TempDir dir;
    RCPtr<ImageWriter> writer(OpenImageWriter(dir / "cd.img", false, 5, 2));
    WriteNumberedSectors(writer, 5);
    writer->Close();
    EXPECT_EQ(DirectoryEntries(dir.Path()), std::set<std::string>{"cd.img"});
    EXPECT_EQ(ReadBytes(dir / "cd.img").size(), 5u * 512);
}

// Chunks 000 to 999 are allowed; the first write into chunk 1000 reports the
// check "image too large" and throws instead of stopping the program.
TEST(ImageWriterTest, ChunkOneThousandIsRefused) {
    TempDir dir;
    RCPtr<ImageWriter> writer(OpenImageWriter(dir / "cd", true, 1001, 1));
    WriteNumberedSectors(writer, 1000);
    ::testing::internal::CaptureStderr();
    bool thrown = false;
    try {
        writer->WriteSector(nullptr);
    } catch (ErrorObject& error) {
        thrown = true;
        EXPECT_STREQ(error.GetMessage(), "image too large");
    }
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "Assertion failed: image too large\n");
    EXPECT_TRUE(thrown);
    EXPECT_EQ(writer->GetCurrentSector(), 1000);

    // A failed image leaves none of its 1,000 chunks.
    EXPECT_TRUE(DirectoryEntries(dir.Path()).empty());
    writer.Reset();
    EXPECT_TRUE(DirectoryEntries(dir.Path()).empty());
}

// ---------------------------------------------------------------------------
// Files that cannot be created or written

// A missing folder is reported when the outputs are opened, before the
// first byte, with the line the run prints; nothing is made.
TEST(ImageWriterTest, AMissingDirectoryIsReportedWhenTheOutputsAreOpened) {
    for (bool split : {false, true}) {
        SCOPED_TRACE(split);
        TempDir dir;
        std::string error;
        RCPtr<ImageWriter> writer =
            OpenImageWriter(dir / "missing/cd.img", split, 1, kSectorsPerChunk, &error);
        EXPECT_TRUE(writer.IsNull());
        EXPECT_EQ(error, "error creating " + (dir / "missing/cd.img") + (split ? ".000" : ""));
        EXPECT_TRUE(DirectoryEntries(dir.Path()).empty());
    }
}

// A folder that goes after the outputs were opened (their placeholders with
// it) is reported at the first write, which cannot make the file beside the
// name, and nothing is left.
TEST(ImageWriterTest, AFolderGoneBeforeTheFirstWriteIsReportedThere) {
    struct Case {
        bool split;
        bool halfSector; // the first write is a half sector
        const char* reported;
    };
    const Case cases[] = {
        {false, false, "cd.img"},
        {false, true, "cd.img"},
        {true, false, "cd.img.000"},
        {true, true, "cd.img.000"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.split << c.halfSector);
        TempDir dir;
        fs::create_directory(dir / "missing");
        std::string image = dir / "missing/cd.img";
        RCPtr<ImageWriter> writer;
        ASSERT_NO_THROW(writer = OpenImageWriter(image, c.split));
        ASSERT_TRUE(writer.IsNotNull());
        fs::remove_all(dir / "missing");
        std::string expected = "error creating " + (dir / "missing/") + c.reported;
        try {
            if (c.halfSector) {
                writer->WriteHalfSector(nullptr);
            } else {
                writer->WriteSector(nullptr);
            }
            ADD_FAILURE() << "no error";
        } catch (FileCreateError& error) {
            EXPECT_EQ(error.GetMessage(), expected);
        }
        EXPECT_EQ(writer->GetCurrentSector(), 0);
        EXPECT_TRUE(writer->IsAtSectorStart());
        writer.Reset();
        EXPECT_TRUE(DirectoryEntries(dir.Path()).empty());
    }
}

TEST(ImageWriterTest, AFullDiskShowsAtTheWriteThatOverflows) {
    TempDir dir;
    const std::string full = dir / "full";
    const std::string why = MakeFullDevice(full);
    if (!why.empty()) {
        GTEST_SKIP() << why;
    }
    RCPtr<ImageWriter> writer(OpenImageWriter(full));
    // Buffered output fails once the buffer has to go out; 64 MiB is far
    // more than any output buffer.
    const int kLimit = 1 << 17;
    int32_t before = -1;
    bool thrown = false;
    for (int i = 0; i < kLimit && !thrown; ++i) {
        before = writer->GetCurrentSector();
        try {
            writer->WriteSector(nullptr);
        } catch (FileWriteError& error) {
            thrown = true;
            EXPECT_EQ(error.GetMessage(), "error writing " + full);
        }
    }
    ASSERT_TRUE(thrown);
    // The failed write does not count.
    EXPECT_EQ(writer->GetCurrentSector(), before);
    EXPECT_TRUE(writer->IsAtSectorStart());
}

TEST(ImageWriterTest, AFullDiskShowsAtTheExplicitClose) {
    TempDir dir;
    const std::string full = dir / "full";
    const std::string why = MakeFullDevice(full);
    if (!why.empty()) {
        GTEST_SKIP() << why;
    }
    for (bool halfSector : {false, true}) {
        SCOPED_TRACE(halfSector);
        RCPtr<ImageWriter> writer(OpenImageWriter(full));
        // Small enough to stay in the output buffer.
        if (halfSector) {
            writer->WriteHalfSector(nullptr);
        } else {
            writer->WriteSector(nullptr);
        }
        try {
            writer->Close();
            ADD_FAILURE() << "no error";
        } catch (FileWriteError& error) {
            EXPECT_EQ(error.GetMessage(), "error writing " + full);
        }
        // Nothing is left open to close again.
        EXPECT_NO_THROW(writer->Close());
        writer.Reset();
    }
}

TEST(ImageWriterTest, AFullDiskShowsAtAChunkSwitch) {
    TempDir dir;
    std::string image = dir / "cd.img";
    // The first chunk is a full device of the test's own.
    const std::string why = MakeFullDevice(image + ".000");
    if (!why.empty()) {
        GTEST_SKIP() << why;
    }
    RCPtr<ImageWriter> writer(OpenImageWriter(image, true, 3, 2));
    WriteNumberedSectors(writer, 2); // fits in the output buffer
    try {
        writer->WriteSector(nullptr); // begins chunk 001, closing chunk 000
        ADD_FAILURE() << "no error";
    } catch (FileWriteError& error) {
        EXPECT_EQ(error.GetMessage(), "error writing " + image + ".000");
    }
    EXPECT_EQ(writer->GetCurrentSector(), 2);
    writer.Reset();
    EXPECT_FALSE(fs::exists(dir / "cd.img.001"));
}

} // namespace
