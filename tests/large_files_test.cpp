// SPDX-License-Identifier: MIT
// Images beyond 2 GiB and 4 GiB, as one file and split into chunks: every
// size and offset must be 64-bit on every host, 32-bit ones and Windows
// (where long has 32 bits) included. The inputs are sparse; the image is
// written in full, so each run writes a little over 4 GiB.

#include "TestSupport.h"

#include <gtest/gtest.h>

#include <fstream>

using namespace testsupport;

namespace {

// The largest image the device takes: 2^18 - 2 Atari sectors of 256 bytes,
// 64 MiB of image (131,072 sectors) each.
AtrSpec Largest() {
    AtrSpec spec;
    spec.sectorSize = 256;
    spec.sectors = (1u << 18) - 2;
    return spec;
}

// 66 copies of it fill one partition list: sectors 0 to 10 hold the
// directory, copy k starts at sector 11 + k * 131,072, the data end at
// 8,650,763; fill to 8,650,800 (a multiple of 900) and 600 trailer sectors.
constexpr int kCopies = 66;
constexpr int64_t kImageBytes = int64_t(8651400) * 512; // 4,429,516,800
constexpr int64_t kLastCopyOffset = (11 + int64_t(65) * 131072) * 512;
constexpr int64_t kChunkBytes = int64_t(1) << 30;

std::vector<uint8_t> ReadAt(const std::string& path, int64_t offset, size_t count) {
    std::ifstream in(path, std::ios::binary);
    in.seekg(std::streamoff(offset));
    std::vector<uint8_t> bytes(count);
    in.read(reinterpret_cast<char*>(bytes.data()), std::streamsize(count));
    bytes.resize(size_t(in.gcount()));
    return bytes;
}

// The last copy as it must stand at offset in file: a fill half sector,
// Atari sector 1 (128 bytes, then 0xFF), sectors 2 and 3 alike, sector 4
// a whole half sector.
void ExpectLastCopyAt(const std::string& file, int64_t offset) {
    AtrSpec spec = Largest();
    std::vector<uint8_t> expected(256, 0xFF);
    for (uint32_t k = 1; k <= 3; ++k) {
        std::vector<uint8_t> half = AtrSectorData(spec, k);
        half.resize(256, 0xFF);
        expected.insert(expected.end(), half.begin(), half.end());
    }
    std::vector<uint8_t> fourth = AtrSectorData(spec, 4);
    expected.insert(expected.end(), fourth.begin(), fourth.end());
    EXPECT_EQ(ReadAt(file, offset, expected.size()), expected) << file << " at " << offset;
}

std::string FileList() {
    std::string list;
    for (int i = 0; i < kCopies; ++i) {
        list += "big.atr\n";
    }
    return list;
}

} // namespace

TEST(LargeFiles, SingleFileImageBeyondFourGigabytes) {
    TempDir dir;
    MakeAtr(dir / "big.atr", Largest());
    WriteFile(dir / "list.txt", FileList());
    RunResult r = RunCorvane({"list.txt", "cd.img"}, dir.Path().string());
    ASSERT_EQ(r.status, 0) << r.out;
    EXPECT_EQ(r.Lines().back(), "successfully created cd.img");
    EXPECT_EQ(int64_t(fs::file_size(dir.Path() / "cd.img")), kImageBytes);
    ExpectLastCopyAt(dir / "cd.img", kLastCopyOffset);
}

TEST(LargeFiles, SplitImageBeyondFourGigabytes) {
    TempDir dir;
    MakeAtr(dir / "big.atr", Largest());
    WriteFile(dir / "list.txt", FileList());
    RunResult r = RunCorvane({"-s", "list.txt", "cd.img"}, dir.Path().string());
    ASSERT_EQ(r.status, 0) << r.out;
    EXPECT_EQ(DirectoryEntries(dir.Path()),
              (std::set<std::string>{"big.atr", "list.txt", "cd.img.000", "cd.img.001",
                                     "cd.img.002", "cd.img.003", "cd.img.004"}));
    for (const char* chunk : {"cd.img.000", "cd.img.001", "cd.img.002", "cd.img.003"}) {
        EXPECT_EQ(int64_t(fs::file_size(dir.Path() / chunk)), kChunkBytes) << chunk;
    }
    EXPECT_EQ(int64_t(fs::file_size(dir.Path() / "cd.img.004")), kImageBytes - 4 * kChunkBytes);
    ExpectLastCopyAt(dir / "cd.img.004", kLastCopyOffset - 4 * kChunkBytes);
}
