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
#include "core/ErrorObject.h"
#include "output/ImageWriter.h"

#include <gtest/gtest.h>

#include <cstring>
#include <random>

using namespace testsupport;
namespace rules = inspect::rules;

namespace {

TEST(FormatRules, AgreeWithTheWriter) {
    EXPECT_EQ(rules::kSectorSize, ImageWriter::kSectorSize);
    EXPECT_EQ(rules::kHalfSectorSize, ImageWriter::kHalfSectorSize);
    EXPECT_EQ(rules::kSectorsPerChunk, uint64_t(kSectorsPerChunk));
    EXPECT_EQ(rules::kHighestChunkNumber, kHighestChunkNumber);
    EXPECT_EQ(rules::kListPointersPerSector, uint64_t(PartListList::kEntriesPerSector));
    EXPECT_EQ(rules::kSlotsPerList, PartitionList::kSlots);
    EXPECT_EQ(rules::kEntrySize, PartitionList::kEntrySize);
    EXPECT_EQ(rules::kDrives, ConfigSector::kDrives);
    EXPECT_EQ(rules::kLengthMask - 1, uint64_t(AtrFile::kMaxReportedSectors));
    for (int number : {0, 1, 9, 10, 999}) {
        EXPECT_EQ(rules::ChunkFileName("cd.img", number), ChunkName("cd.img", number));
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

// The writer's check of an ATR file (AtrFile) and the inspector's
// (rules::JudgeAtr) are written apart; both must take and refuse the same
// files and count the same sectors, or compare would expect images that
// corvane leaves out. Each row gives a header and a file length, and the
// verdict of the format's rules: corvane's reason, or the sectors N.
TEST(FormatRules, AtrRuleAgreesWithTheWriter) {
    struct Case {
        const char* what;
        uint16_t sectorSize;
        uint32_t dataBytes; // the header's size, in bytes (a multiple of 16)
        int64_t fileLength;
        const char* refusal; // "" when taken
        uint32_t sectors;    // N, when taken
        uint8_t signature0 = 0x96;
    };
    // 128-byte sectors: 16 + 128 N bytes; 256-byte sectors: 16 + 128 min(N, 3)
    // + 256 max(N - 3, 0), whether the size counts the boot sectors as
    // stored (ends in 0x80) or as 256 bytes each (ends in 0x00).
    const Case cases[] = {
        {"no header", 128, 0, 15, "error reading ATR-Image", 0},
        {"wrong signature", 128, 92160, 92176, "not an ATR-Image", 0, 0x97},
        {"size 368: below three boot sectors", 128, 368, 16 + 368, "illegal ATR image", 0},
        {"size 384: three sectors", 128, 384, 16 + 384, "", 3},
        {"size 384, one byte short", 128, 384, 16 + 383, "truncated ATR file", 0},
        {"single density 720", 128, 92160, 92176, "", 720},
        {"single density 720, one byte short", 128, 92160, 92175, "truncated ATR file", 0},
        {"single density 720, longer file", 128, 92160, 100000, "", 720},
        {"single density, partial last sector", 128, 92160 + 64, 92176 + 64, "", 720},
        {"single density, most sectors", 128, 262142u * 128, 16 + 262142 * 128, "", 262142},
        {"single density, one too many", 128, 262143u * 128, 16 + 262143 * 128,
         "ATR image too large", 0},
        {"single density, too large and short", 128, 262143u * 128, 16, "truncated ATR file", 0},
        {"size in 32 bits: the top paragraph bits lost", 128, 0, 16, "illegal ATR image", 0},
        {"double density N = 2, size 512, 272 bytes", 256, 512, 272, "", 2},
        {"double density N = 2, size 512, 271 bytes", 256, 512, 271, "truncated ATR file", 0},
        {"double density N = 2, size 512, 200 bytes", 256, 512, 200, "truncated ATR file", 0},
        {"double density N = 2, size 512, 144 bytes", 256, 512, 144, "truncated ATR file", 0},
        {"double density N = 3, size 384, 400 bytes", 256, 384, 400, "", 3},
        {"double density N = 3, size 384, 399 bytes", 256, 384, 399, "truncated ATR file", 0},
        {"double density N = 3, size 768, 400 bytes", 256, 768, 400, "", 3},
        {"double density N = 4, size 640, 656 bytes", 256, 640, 656, "", 4},
        {"double density N = 4, size 640, 655 bytes", 256, 640, 655, "truncated ATR file", 0},
        {"double density N = 4, size 1024, 656 bytes", 256, 1024, 656, "", 4},
        {"double density N = 4, size 1024, 655 bytes", 256, 1024, 655, "truncated ATR file", 0},
        {"double density 720", 256, 183936, 183952, "", 720},
        {"double density 720, one byte short", 256, 183936, 183951, "truncated ATR file", 0},
        {"double density, size ending in 0x40", 256, 183936 + 64, 200000, "illegal ATR image", 0},
        {"double density, size ending in 0xC0", 256, 0x3C0, 2000, "illegal ATR image", 0},
        {"double density, most sectors", 256, 262142u * 256, 16 + 384 + 262139u * 256ll, "",
         262142},
        {"double density, one too many", 256, 262143u * 256, 16 + 384 + 262140u * 256ll,
         "ATR image too large", 0},
        {"512-byte sectors", 512, 92160, 92176, "illegal ATR image", 0},
        {"sector size 0", 0, 92160, 92176, "illegal ATR image", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const uint32_t paragraphs = c.dataBytes / 16;
        const std::vector<uint8_t> header = {c.signature0,
                                             0x02,
                                             uint8_t(paragraphs),
                                             uint8_t(paragraphs >> 8),
                                             uint8_t(c.sectorSize),
                                             uint8_t(c.sectorSize >> 8),
                                             uint8_t(paragraphs >> 16),
                                             uint8_t(paragraphs >> 24),
                                             0,
                                             0,
                                             0,
                                             0,
                                             0,
                                             0,
                                             0,
                                             0};
        const size_t headerBytes = std::min<size_t>(16, size_t(c.fileLength));
        std::string writer;
        uint32_t writerReported = 0;
        int64_t writerRead = 0;
        try {
            AtrFile atr("x.atr", header.data(), headerBytes, c.fileLength);
            writerReported = atr.GetNumberOfSectors();
            writerRead = atr.GetBytesRead();
            EXPECT_EQ(atr.IsDoubleDensity(), c.sectorSize == 256);
        } catch (const ErrorObject& error) {
            writer = error.GetMessage();
        }
        const rules::AtrVerdict inspector =
            rules::JudgeAtr(header.data(), headerBytes, uint64_t(c.fileLength));
        EXPECT_EQ(writer, c.refusal);
        EXPECT_EQ(inspector.refusal, c.refusal);
        if (*c.refusal == '\0') {
            EXPECT_EQ(inspector.sectors, c.sectors);
            EXPECT_EQ(inspector.doubleDensity, c.sectorSize == 256);
            EXPECT_EQ(rules::ReportedSectors(inspector.sectors), std::max(c.sectors, 720u));
            EXPECT_EQ(writerReported, std::max(c.sectors, 720u));
            EXPECT_EQ(rules::AtrBytesRead(inspector.doubleDensity, inspector.sectors),
                      uint64_t(writerRead));
        }
    }
}

// The entry name, written apart on both sides: the file name without a
// ".atr" ending in any case (unless that is all of it), characters 0x20-0x7A
// but the grave accent, upper-cased, ten at most, zero bytes after.
TEST(FormatRules, EntryNameAgreesWithTheWriter) {
    const std::pair<const char*, const char*> cases[] = {
        {"games.atr", "GAMES"},
        {"GAMES.ATR", "GAMES"},
        {"x.AtR", "X"},
        {".atr", ".ATR"},
        {"a.atr.atr", "A.ATR"},
        {"dir/sub\\name.atr", "NAME"},
        {"c:\\games\\abcdefghijklmno.atr", "ABCDEFGHIJ"},
        {"zork z.atr", "ZORK Z"},
        {"`a{b}|~.atr", "AB"},
        {"Caf\xC3\xA9 Racer.atr", "CAF RACER"},
        {"tab\there.atr", "TABHERE"},
        {"name.atrx", "NAME.ATRX"},
        {"dir/", ""},
    };
    for (const auto& [path, name] : cases) {
        SCOPED_TRACE(path);
        uint8_t expected[10] = {};
        std::memcpy(expected, name, std::strlen(name));
        uint8_t inspector[10];
        rules::EntryName(path, inspector);
        // The writer's AtrFile takes its path from a header-only check.
        const std::vector<uint8_t> header = Hex("96 02 80 16 80 00 00 00 00 00 00 00 00 00 00 00");
        AtrFile atr(path, header.data(), header.size(), 92176);
        uint8_t writer[10];
        atr.GetShortName(writer);
        EXPECT_EQ(std::vector<uint8_t>(inspector, inspector + 10),
                  std::vector<uint8_t>(expected, expected + 10));
        EXPECT_EQ(std::vector<uint8_t>(writer, writer + 10),
                  std::vector<uint8_t>(expected, expected + 10));
    }
}

} // namespace
