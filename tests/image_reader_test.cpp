// SPDX-License-Identifier: MIT
// The image reader of corvane-inspect: the same bytes by offset and by
// sector, whether the image is one file, chunk files of any size (sectors
// that straddle two files or two read blocks), or byte buffers in memory;
// and the same verdict from memory as from the file.
#include "Commands.h"
#include "ImageChecker.h"
#include "ImageReader.h"
#include "ListComparer.h"

#include "TestSupport.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>
#include <thread>

#if defined(__linux__)
#include <poll.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

using namespace testsupport;
using inspect::ImageReader;

namespace {

// Every sector, and reads that cross every boundary, against the bytes.
void ExpectSameBytes(ImageReader& reader, const std::vector<uint8_t>& bytes) {
    ASSERT_EQ(reader.GetSize(), bytes.size());
    for (uint64_t s = 0; s < reader.GetSectorCount(); ++s) {
        ASSERT_EQ(std::memcmp(reader.Sector(s), bytes.data() + s * 512, 512), 0) << "sector " << s;
    }
    for (uint64_t offset : {uint64_t(0), uint64_t(1048575), uint64_t(1499999), uint64_t(2200000),
                            uint64_t(bytes.size() - 3000)}) {
        std::vector<uint8_t> part(3000);
        reader.Read(offset, part.data(), part.size());
        ASSERT_EQ(std::memcmp(part.data(), bytes.data() + offset, part.size()), 0)
            << "offset " << offset;
    }
    // Backwards, so that both read blocks are replaced again and again.
    for (uint64_t s = reader.GetSectorCount(); s-- > 0;) {
        ASSERT_EQ(std::memcmp(reader.Sector(s), bytes.data() + s * 512, 512), 0) << "sector " << s;
    }
}

TEST(ImageReader, FilesChunksAndMemoryGiveTheSameBytes) {
    TempDir dir;
    std::string list;
    for (int i = 0; i < 12; ++i) {
        AtrSpec spec;
        spec.sectors = 720;
        spec.seed = uint8_t(i);
        MakeAtr(dir / ("a" + std::to_string(i) + ".atr"), spec);
        list += "a" + std::to_string(i) + ".atr\n";
    }
    WriteFile(dir / "list.txt", list);
    ASSERT_EQ(RunCorvane({"list.txt", "cd.img"}, dir.Path().string()).status, 0);
    const std::vector<uint8_t> bytes = ReadBytes(dir / "cd.img");
    ASSERT_GT(bytes.size(), 2200000u);

    // Chunk files whose sizes are no multiple of a sector.
    const size_t cuts[] = {0, 1500000, 2200001, bytes.size()};
    std::vector<ImageReader::MemoryFile> memory;
    for (int c = 0; c < 3; ++c) {
        const std::string name = dir / ("set.img.00" + std::to_string(c));
        std::string part(bytes.begin() + cuts[c], bytes.begin() + cuts[c + 1]);
        WriteFile(name, part);
        memory.push_back({name, bytes.data() + cuts[c], cuts[c + 1] - cuts[c]});
    }
    {
        SCOPED_TRACE("one file");
        ImageReader reader(dir / "cd.img");
        ExpectSameBytes(reader, bytes);
    }
    {
        SCOPED_TRACE("chunk files");
        ImageReader reader(dir / "set.img");
        EXPECT_TRUE(reader.IsSplit());
        ExpectSameBytes(reader, bytes);
    }
    {
        SCOPED_TRACE("chunks in memory");
        ImageReader reader(dir / "set.img", true, memory);
        ExpectSameBytes(reader, bytes);
    }

    // The verdict on the image in memory is the verdict on the file.
    std::ostringstream fromFile;
    std::ostringstream fromMemory;
    ImageReader file(dir / "cd.img");
    ImageReader inMemory(dir / "cd.img", false, {{dir / "cd.img", bytes.data(), bytes.size()}});
    EXPECT_EQ(inspect::Verify(file, "cd.img", 2097152, fromFile), 0) << fromFile.str();
    EXPECT_EQ(inspect::Verify(inMemory, "cd.img", 2097152, fromMemory), 0);
    EXPECT_EQ(fromMemory.str(), fromFile.str());
    EXPECT_EQ(fromFile.str().rfind("cd.img: sound, ", 0), 0u) << fromFile.str();
}

} // namespace

namespace {

// The verdict and every line of verify, with the blocks checked on helper
// threads and on one thread alone.
struct TwoVerdicts {
    int helpedStatus;
    std::string helped;
    int aloneStatus;
    std::string alone;
};

TwoVerdicts VerifyBothWays(const std::string& name) {
    TwoVerdicts v;
    const int count = inspect::ImageChecker::sHelperCount;
    const uint64_t from = inspect::ImageChecker::sHelpedFrom;
    std::ostringstream helped;
    std::ostringstream alone;
    inspect::ImageChecker::sHelperCount = 3;
    inspect::ImageChecker::sHelpedFrom = 0;
    {
        ImageReader reader(name);
        v.helpedStatus = inspect::Verify(reader, "cd.img", 2048, helped);
    }
    inspect::ImageChecker::sHelperCount = 0;
    {
        ImageReader reader(name);
        v.aloneStatus = inspect::Verify(reader, "cd.img", 2048, alone);
    }
    inspect::ImageChecker::sHelperCount = count;
    inspect::ImageChecker::sHelpedFrom = from;
    v.helped = helped.str();
    v.alone = alone.str();
    return v;
}

// Helper threads check the images' blocks only for speed: whatever a block
// holds, verify prints what it prints on one thread, in the same order. A
// byte changed at every 997th offset of an image of several lists of both
// densities (the data of 256-byte sectors is free, most other bytes are
// checked), as one file and as chunk files cut inside read blocks.
TEST(ImageReader, HelpersForTheBlocksChangeNoVerdictAndNoReport) {
    TempDir dir;
    std::string list;
    const uint32_t sizes[] = {40, 720, 1040, 1440, 3};
    for (int i = 0; i < 15; ++i) {
        AtrSpec spec;
        spec.sectors = sizes[i % 5];
        spec.sectorSize = i % 5 == 3 ? 256 : 128;
        spec.seed = uint8_t(i);
        MakeAtr(dir / ("a" + std::to_string(i) + ".atr"), spec);
        list += "a" + std::to_string(i) + ".atr\n" + (i % 4 == 3 ? "--\n" : "");
    }
    WriteFile(dir / "list.txt", list);
    ASSERT_EQ(RunCorvane({"list.txt", "cd.img"}, dir.Path().string()).status, 0);
    std::vector<uint8_t> bytes = ReadBytes(dir / "cd.img");
    const size_t cuts[] = {0, 1500000, 2200001, bytes.size()};

    const TwoVerdicts sound = VerifyBothWays(dir / "cd.img");
    EXPECT_EQ(sound.helpedStatus, 0);
    EXPECT_EQ(sound.helped, sound.alone);
    EXPECT_EQ(sound.helped.rfind("cd.img: sound, ", 0), 0u) << sound.helped;

    for (int c = 0; c < 3; ++c) {
        WriteFile(dir / ("set.img.00" + std::to_string(c)),
                  std::string(bytes.begin() + cuts[c], bytes.begin() + cuts[c + 1]));
    }
    // Changes a byte of the image in place, in the one file or in the chunk
    // file that holds it.
    auto poke = [&](size_t at, bool split, uint8_t value) {
        size_t c = 0;
        while (split && at >= cuts[c + 1]) {
            ++c;
        }
        const std::string file = split ? dir / ("set.img.00" + std::to_string(c)) : dir / "cd.img";
        std::fstream out(file, std::ios::in | std::ios::out | std::ios::binary);
        out.seekp(static_cast<std::streamoff>(split ? at - cuts[c] : at));
        out.put(static_cast<char>(value));
        ASSERT_TRUE(out.good()) << file;
    };
    int reported = 0;
    int changes = 0;
    for (size_t at = 0; at < bytes.size(); at += 2003, ++changes) {
        const bool split = changes % 2 == 1;
        poke(at, split, bytes[at] ^ 0x41);
        const TwoVerdicts v = VerifyBothWays(split ? dir / "set.img" : dir / "cd.img");
        poke(at, split, bytes[at]);
        ASSERT_EQ(v.helpedStatus, v.aloneStatus) << "byte " << at << "\n" << v.alone;
        ASSERT_EQ(v.helped, v.alone) << "byte " << at;
        reported += v.aloneStatus != 0 ? 1 : 0;
    }
    // Most changes were findings, and they were found in the blocks too.
    EXPECT_GT(reported, changes / 2) << changes;
}

} // namespace

#if defined(__linux__)
namespace {

// compare takes its comparisons' outcomes in list order, however its
// helpers finish: an ATR file that cannot be read any more when its data
// are compared (it was cut short after the list was read) ends the run with
// that error there, after the entry before it was reported, and nothing of
// the entries after it. The list comes through a FIFO, so that the file is
// cut while compare waits for the list's end, once the files of the first
// batch have been opened.
TEST(ComparedInOrder, AFileThatCannotBeReadEndsTheComparisonAtItsEntry) {
    TempDir dir;
    // Whole paths: the comparison runs in this process, in its folder.
    std::string list = dir / "first.atr" + "\n" + dir / "cut.atr" + "\n";
    for (int i = 0; i < 40; ++i) {
        list += dir / "after.atr" + "\n";
    }
    for (const char* name : {"first.atr", "cut.atr", "after.atr"}) {
        AtrSpec spec;
        spec.seed = uint8_t(name[0]);
        MakeAtr(dir / name, spec);
    }
    WriteFile(dir / "list.txt", list);
    ASSERT_EQ(RunCorvane({"list.txt", "cd.img"}, dir.Path().string()).status, 0);
    // The first image's data differ from the image's now: the first byte of
    // Atari sector 1, right after the 16-byte header.
    const uint8_t original = ReadBytes(dir / "first.atr")[16];
    {
        std::fstream atr(dir / "first.atr", std::ios::in | std::ios::out | std::ios::binary);
        atr.seekp(16);
        atr.put(static_cast<char>(original ^ 0x5A));
    }
    char bytes[64];
    std::snprintf(bytes, sizeof bytes, "the ATR holds 0x%02X, the image 0x%02X", original ^ 0x5A,
                  original);
    const std::string fifo = dir / "list.fifo";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    const int watch = inotify_init1(IN_CLOEXEC);
    ASSERT_GE(watch, 0);
    ASSERT_GE(inotify_add_watch(watch, (dir / "after.atr").c_str(), IN_OPEN), 0);

    std::ostringstream out;
    std::ostringstream err;
    int status = -1;
    std::string failure;
    std::thread comparing([&] {
        try {
            ImageReader reader(dir / "cd.img");
            status = inspect::Compare(reader, fifo, 2097152, out, err);
        } catch (const inspect::ImageReadError& error) {
            failure = error.what();
        }
    });
    {
        std::ofstream lines(fifo, std::ios::binary);
        lines << list << std::flush;
        // Once after.atr is open, the two before it were judged and kept.
        pollfd event{watch, POLLIN, 0};
        EXPECT_EQ(poll(&event, 1, 60000), 1);
        ASSERT_EQ(truncate((dir / "cut.atr").c_str(), 1000), 0);
    }
    comparing.join();
    close(watch);
    EXPECT_EQ(failure, dir / "cut.atr" + ": read error (the file is shorter than it was)");
    // Its block follows the config sector, the info sector, the list of
    // partition lists and the 8 sectors of the one partition list: sector
    // 11, whose second half holds Atari sector 1.
    EXPECT_EQ(out.str(), "entry 1A of partition list 1 (" + dir / "first.atr" +
                             "): Atari sector 1 differs first, at byte 0 (image sector 11): " +
                             bytes + "; 1 of 720 sectors differ\n")
        << err.str();
}

} // namespace
#endif
