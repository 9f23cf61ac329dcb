// SPDX-License-Identifier: MIT
// The checker's own statement of the format (inspect/FormatRules.h) against
// literal values of the format, and against the writer's constants: the two
// sides are written apart, so that a slip on one side shows up here and in
// verify instead of being repeated by both.
#include "FormatRules.h"

#include "TestSupport.h"

#include "blocks/AtrFile.h"
#include "blocks/ConfigSector.h"
#include "blocks/InfoSector.h"
#include "blocks/PartListList.h"
#include "blocks/PartitionList.h"
#include "output/ImageWriter.h"

#include <gtest/gtest.h>

#include <cstring>
#include <random>

using namespace testsupport;

namespace {

TEST(FormatRules, AgreeWithTheWriter) {
    EXPECT_EQ(rules::kSectorSize, ImageWriter::kSectorSize);
    EXPECT_EQ(rules::kHalfSectorSize, ImageWriter::kHalfSectorSize);
    EXPECT_EQ(rules::kSectorsPerChunk, uint64_t(ImageWriter::kSectorsPerChunk));
    EXPECT_EQ(rules::kHighestChunkNumber, ImageWriter::kHighestChunkNumber);
    EXPECT_EQ(rules::kListPointersPerSector, uint64_t(PartListList::kEntriesPerSector));
    EXPECT_EQ(rules::kSlotsPerList, PartitionList::kSlots);
    EXPECT_EQ(rules::kEntrySize, PartitionList::kEntrySize);
    EXPECT_EQ(rules::kDrives, ConfigSector::kDrives);
    EXPECT_EQ(rules::kLengthMask - 1, uint64_t(AtrFile::kMaxReportedSectors));
    for (int number : {0, 1, 9, 10, 999}) {
        EXPECT_EQ(
            rules::ChunkFileName("cd.img", number),
            ImageWriter::FileNameForSector("cd.img", true, number * ImageWriter::kSectorsPerChunk));
    }
    const char* text = InfoSector::GetInfoText();
    EXPECT_EQ(std::strncmp(text, rules::kInfoFirstLine, std::strlen(rules::kInfoFirstLine)), 0);
    const size_t length = std::strlen(text);
    EXPECT_LE(length, size_t(rules::kInfoTextBytes));
    EXPECT_EQ(std::count(text, text + length, char(rules::kEndOfLine)), rules::kInfoTextLines);

    // The checksum fold, on sectors of every kind of byte.
    std::mt19937 random(7);
    for (int round = 0; round < 200; ++round) {
        uint8_t sector[512];
        for (uint8_t& b : sector) {
            b = uint8_t(round < 100 ? random() : (random() % 2 ? 0xFF : 0x00));
        }
        uint8_t a1, s1, a2, s2;
        rules::Checksum(sector, rules::kChecksummedBytes, a1, s1);
        ConfigSector::ComputeChecksum(sector, rules::kChecksummedBytes, a2, s2);
        ASSERT_EQ(a1, a2) << "round " << round;
        ASSERT_EQ(s1, s2) << "round " << round;
    }
}

// Bytes 0-255 of the config sector with no drive assigned and the first
// partition list at sector 3, checksum included.
std::vector<uint8_t> UnassignedConfigSector() {
    std::string hex;
    for (int d = 0; d < 9; ++d) {
        hex += "00 00 00 00 00 00 00 00 00 00 80 48 FF FF FF FF FF " + std::to_string(d) + "0 ";
    }
    hex += "42 6C 61 63 6B 42 6F 78 20 "
           "08 FF FF F7 80 00 40 00  00 00 00 00 80 00 40 00  20 00 00 00 80 00 40 00 "
           "01 00 00 00 80 00 40 00  21 00 00 00 80 00 40 00  02 00 00 00 80 00 40 00 "
           "22 00 00 00 80 00 40 00  03 00 00 00 80 00 40 00 "
           "00 00 80 00 03 00 00 00 00 80 80 80 80 00 00 00 00 00 00 17 2A";
    return Hex(hex);
}

TEST(FormatRules, ChecksumOfKnownSectors) {
    struct Case {
        const char* what;
        std::vector<uint8_t> bytes;
        uint8_t a;
        uint8_t s;
    };
    std::vector<uint8_t> unassigned = UnassignedConfigSector();
    ASSERT_EQ(unassigned.size(), 256u);
    std::vector<uint8_t> games = unassigned;
    const std::vector<uint8_t> entry = Hex("47 41 4D 45 53 00 00 00 00 00 10 80 0B 00 00 D1 02 00");
    std::copy(entry.begin(), entry.end(), games.begin());
    const Case cases[] = {
        {"01 FF 10", Hex("01 FF 10"), 0xFF, 0x10},
        {"abc", Hex("61 62 63"), 0x4D, 0x26},
        {"no drive assigned, first list at 3", unassigned, 0x17, 0x2A},
        {"GAMES in drive 0", games, 0xD8, 0x42},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const int size = c.bytes.size() == 256 ? rules::kChecksummedBytes : int(c.bytes.size());
        uint8_t a = 0;
        uint8_t s = 0;
        rules::Checksum(c.bytes.data(), size, a, s);
        EXPECT_EQ(a, c.a);
        EXPECT_EQ(s, c.s);
    }
}

TEST(FormatRules, PlacesAndSizes) {
    // Partition entries: slot 0 at 548, 11 at 746, 12 at 1024, 95 at 3818.
    const std::pair<int, uint64_t> slots[] = {{0, 548}, {11, 746}, {12, 1024}, {95, 3818}};
    for (const auto& [slot, offset] : slots) {
        EXPECT_EQ(rules::EntryOffset(slot), offset) << "slot " << slot;
    }
    // The list of partition lists: 170 pointers a sector.
    const std::pair<uint64_t, uint64_t> lists[] = {{1, 1}, {170, 1}, {171, 2}, {65535, 386}};
    for (const auto& [count, sectors] : lists) {
        EXPECT_EQ(rules::PartListListSectors(count), sectors) << count << " lists";
    }
    EXPECT_EQ(rules::PartitionListSector(1, 0), 3u);
    EXPECT_EQ(rules::PartitionListSector(2, 1), 11u);
    EXPECT_EQ(rules::PartitionListSector(171, 0), 4u);
    // Image blocks: a fill half sector, one per Atari sector, whole sectors.
    const std::pair<uint64_t, uint64_t> blocks[] = {
        {720, 361}, {721, 361}, {722, 362}, {1040, 521}};
    for (const auto& [reported, sectors] : blocks) {
        EXPECT_EQ(rules::BlockSectors(reported), sectors) << reported << " sectors";
    }
    // Fill: to a multiple of 225, then of 4, and at least 1200 sectors in all.
    const std::pair<uint64_t, uint64_t> fills[] = {{300, 300}, {450, 150},  {451, 225},
                                                   {900, 0},   {1000, 128}, {733, 167}};
    for (const auto& [data, fill] : fills) {
        EXPECT_EQ(rules::FillSectors(data), fill) << data << " data sectors";
    }
    // Chunk files: three digits always.
    EXPECT_EQ(rules::ChunkFileName("cd.img", 0), "cd.img.000");
    EXPECT_EQ(rules::ChunkFileName("cd.img", 1), "cd.img.001");
    EXPECT_EQ(rules::ChunkFileName("cd.001", 999), "cd.001.999");
    EXPECT_EQ(rules::kSectorsPerChunk * rules::kSectorSize, uint64_t(1) << 30);
}

TEST(FormatRules, DriveSlots) {
    uint8_t slot[18];
    rules::UnassignedDriveSlot(8, slot);
    EXPECT_EQ(std::vector<uint8_t>(slot, slot + 18),
              Hex("00 00 00 00 00 00 00 00 00 00 80 48 FF FF FF FF FF 80"));
    const std::vector<uint8_t> entry = Hex("47 41 4D 45 53 00 00 00 00 00 12 20 0B 00 00 D1 02 03");
    rules::AssignedDriveSlot(2, entry.data(), slot);
    EXPECT_EQ(std::vector<uint8_t>(slot, slot + 18),
              Hex("47 41 4D 45 53 00 00 00 00 00 12 A0 0B 00 00 D1 02 23"));
}

} // namespace
