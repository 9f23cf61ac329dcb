// SPDX-License-Identifier: MIT
// The directory blocks of the image, byte by byte: the partition lists with
// their partition entries, the list of partition lists, the info sector and
// the config sector with its checksum.

#include "TestSupport.h"

#include "blocks/AtrFile.h"
#include "blocks/ConfigSector.h"
#include "blocks/InfoSector.h"
#include "blocks/PartListList.h"
#include "blocks/PartitionList.h"
#include "blocks/PartitionListArea.h"
#include "output/ImageWriter.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <string>
#include <utility>
#include <vector>

using namespace testsupport;

namespace {

// Writes the block at sector 0 of a fresh image and reads the image back.
template <class Block> std::vector<uint8_t> BlockBytes(const RCPtr<Block>& block) {
    TempDir dir;
    std::string image = dir / "cd.img";
    RCPtr<ImageWriter> writer(OpenImageWriter(image));
    // Write stops the program unless the block's start sector equals the writer's position, which
    // is 0 in a fresh image. This replaces a start sector set by the caller, so tests that look at
    // start sectors must do so before calling this.
    block->SetStartSector(0);
    block->Write(writer);
    // The block must have written exactly as many sectors as it announces, or the blocks behind it
    // would no longer lie where they were planned.
    EXPECT_EQ(writer->GetCurrentSector(), static_cast<int32_t>(block->GetSectorCount()));
    // The image is closed before it is read back, and it is read before `dir` goes out of scope.
    writer->Close();
    return ReadBytes(image);
}

// `size` bytes of 0xFF with the given hex bytes laid over them at offsets.
std::vector<uint8_t> FFWith(size_t size, const std::vector<std::pair<size_t, std::string>>& at) {
    std::vector<uint8_t> bytes(size, 0xFF);
    for (const auto& part : at) {
        std::vector<uint8_t> hex = Hex(part.second);
        // Parts are laid down in the given order, a later one over an earlier one. Nothing checks
        // the range: offset plus length must stay within `size`.
        std::copy(hex.begin(), hex.end(), bytes.begin() + part.first);
    }
    return bytes;
}

// One line of 16 bytes in hex per line, with its offset, so that a failed
// comparison of two blocks shows the lines that differ.
std::string Dump(const std::vector<uint8_t>& bytes) {
    std::string text;
    char part[32];
    for (size_t i = 0; i < bytes.size(); ++i) {
        // Starts a new line at offsets 0, 16, 32 and so on, with the line break in front of each
        // line but the first. Offsets are decimal, so byte 548 is the fifth value in the line
        // "0544:".
        if (i % 16 == 0) {
            std::snprintf(part, sizeof part, "%s%04zu:", i ? "\n" : "", i);
            text += part;
        }
        std::snprintf(part, sizeof part, " %02X", bytes[i]);
        text += part;
    }
    return text;
}

// Copies `count` bytes starting at `from`. The caller must keep from + count within the vector,
// since nothing checks it.
std::vector<uint8_t> Slice(const std::vector<uint8_t>& bytes, size_t from, size_t count) {
    return std::vector<uint8_t>(bytes.begin() + from, bytes.begin() + from + count);
}

// An image whose file name (after the last backslash) is `fileName`, made
// in dir and checked, with its start sector set.
RCPtr<AtrFile> Image(const TempDir& dir, const std::string& fileName, const AtrSpec& spec,
                     int32_t startSector) {
    std::string path = dir / ("images\\" + fileName);
    // Several images may be made in the same `dir`; creating a directory that already exists is
    // not an error.
    fs::create_directories(fs::path(path).parent_path());
    MakeAtr(path, spec);
    RCPtr<AtrFile> atr(new AtrFile(path.c_str()));
    atr->SetStartSector(startSector);
    return atr;
}

// Sets only the two values that the tests vary and leaves the rest of AtrSpec at its defaults.
AtrSpec Spec(uint16_t sectorSize, uint32_t sectors) {
    AtrSpec spec;
    spec.sectorSize = sectorSize;
    spec.sectors = sectors;
    return spec;
}

// Ends in a blank so that the remaining eight bytes of an entry can be appended directly.
const char kGames[] = "47 41 4D 45 53 00 00 00 00 00 "; // GAMES and five zero bytes
// A whole entry of 18 bytes: ten for the name, the slot number plus 0x10, a byte that tells the
// sector sizes apart (80 for 128, A0 for 256), the start sector in three bytes and the sector
// count plus one in three bytes, low byte first. Here the start is 11 = 0x0B, and 720 + 1 = 721 =
// 0x2D1 gives D1 02 00.
const char kGamesSlot0[] = "47 41 4D 45 53 00 00 00 00 00 10 80 0B 00 00 D1 02 00";

// ---------------------------------------------------------------------------
// Partition list

TEST(PartitionListTest, PartitionEntries) {
    struct Case {
        const char* what;
        AtrSpec spec;
        int32_t start;
        int slot;
        std::string entry;
    };
    // Start 372 is 0x174 and gives 74 01 00; 70000 is 0x11170 and gives 70 11 01; 0x1ABCDEF loses
    // its top byte and gives EF CD AB. For the length, 65535 + 1 = 0x10000 carries into the third
    // byte, and 262142 + 1 = 0x3FFFF fills 18 bits. Slot 95 is 0x5F, plus 0x10 gives 6F.
    const Case cases[] = {
        {"first image of the first list", Spec(128, 720), 11, 0, kGamesSlot0},
        {"256-byte sectors", Spec(256, 720), 11, 0,
         std::string(kGames) + "10 A0 0B 00 00 D1 02 00"},
        {"slot 1", Spec(128, 720), 372, 1, std::string(kGames) + "11 80 74 01 00 D1 02 00"},
        {"slot 95", Spec(128, 720), 11, 95, std::string(kGames) + "6F 80 0B 00 00 D1 02 00"},
        {"start 70000", Spec(128, 720), 70000, 0, std::string(kGames) + "10 80 70 11 01 D1 02 00"},
        {"start beyond 24 bits", Spec(128, 720), 0x1ABCDEF, 0,
         std::string(kGames) + "10 80 EF CD AB D1 02 00"},
        {"3 sectors, reported as 720", Spec(128, 3), 11, 0,
         std::string(kGames) + "10 80 0B 00 00 D1 02 00"},
        {"1040 sectors", Spec(128, 1040), 11, 0, std::string(kGames) + "10 80 0B 00 00 11 04 00"},
        {"65535 sectors", Spec(128, 65535), 11, 0, std::string(kGames) + "10 80 0B 00 00 00 00 01"},
        {"the longest length", Spec(128, 262142), 11, 0,
         std::string(kGames) + "10 80 0B 00 00 FF FF 03"},
        {"the longest, 256-byte sectors", Spec(256, 262142), 11, 0,
         std::string(kGames) + "10 A0 0B 00 00 FF FF 03"},
    };
    TempDir dir;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        RCPtr<PartitionList> list(new PartitionList());
        list->SetEntry(c.slot, Image(dir, "GAMES.ATR", c.spec, c.start));
        // Two bytes longer than an entry and filled with a value other than 0xFF, so that a write
        // past the end shows.
        std::vector<uint8_t> entry(20, 0xEE);
        list->GetEntryBytes(c.slot, entry.data());
        EXPECT_EQ(Slice(entry, 0, 18), Hex(c.entry));
        EXPECT_EQ(entry[18], 0xEE); // exactly 18 bytes
    }
}

TEST(PartitionListTest, EmptySlots) {
    RCPtr<PartitionList> list(new PartitionList());
    EXPECT_EQ(list->GetSectorCount(), 8u);
    for (int slot : {0, 1, 50, 95}) {
        // Zeros beforehand, so the 0xFF bytes must come from GetEntryBytes: an empty slot is
        // filled in and not skipped.
        std::vector<uint8_t> entry(18, 0x00);
        list->GetEntryBytes(slot, entry.data());
        EXPECT_EQ(entry, std::vector<uint8_t>(18, 0xFF));
        EXPECT_TRUE(list->GetEntry(slot).IsNull());
    }
    // 8 sectors of 512 bytes. Without entries the block holds nothing but 0xFF, the first sector
    // included.
    EXPECT_EQ(BlockBytes(list), std::vector<uint8_t>(4096, 0xFF));
}

TEST(PartitionListTest, WhereEachSlotLies) {
    struct Case {
        int slot;
        size_t offset;
        const char* entryNumber;
    };
    // Slot k up to 11 lies at 512 + 36 + 18 * k, so slot 11 is at 746. From slot 12 on, 14 slots
    // share a sector: slot 25 is the last one in sector 2, at 1024 + 13 * 18 = 1258, and slot 26
    // opens sector 3 at 1536. The cases take both sides of these borders.
    const Case cases[] = {
        {0, 548, "10"},   {1, 566, "11"},   {11, 746, "1B"},  {12, 1024, "1C"},
        {25, 1258, "29"}, {26, 1536, "2A"}, {94, 3800, "6E"}, {95, 3818, "6F"},
    };
    TempDir dir;
    RCPtr<AtrFile> games = Image(dir, "GAMES.ATR", Spec(128, 720), 11);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.slot);
        // A new list for each case, so that exactly one slot is filled and everything around it
        // must stay 0xFF.
        RCPtr<PartitionList> list(new PartitionList());
        list->SetEntry(c.slot, games);
        std::string entry = std::string(kGames) + c.entryNumber + " 80 0B 00 00 D1 02 00";
        EXPECT_EQ(Dump(BlockBytes(list)), Dump(FFWith(4096, {{c.offset, entry}})));
    }
}

// All 96 slots filled: sector 1 holds slots 0-11 from byte 36, sectors 2-7
// hold 14 slots each from byte 0, and bytes 252-511 stay 0xFF throughout.
TEST(PartitionListTest, AFullList) {
    TempDir dir;
    RCPtr<PartitionList> list(new PartitionList());
    // Two images that differ in name, sector size, start and length. They alternate over the
    // slots, so an entry that lands one slot off cannot match. The second one's start 0x020100 has
    // three different bytes, which shows their order.
    RCPtr<AtrFile> images[2] = {Image(dir, "a.atr", Spec(128, 720), 11),
                                Image(dir, "b2.atr", Spec(256, 1040), 0x020100)};
    for (int slot = 0; slot < 96; ++slot) {
        list->SetEntry(slot, images[slot % 2]);
    }
    // One reference from the array here and one from each of the 48 even slots.
    EXPECT_EQ(images[0]->GetRefCount(), 1 + 48);

    std::vector<std::pair<size_t, std::string>> entries;
    // The expected entry of a slot: even slots hold the first image, odd ones the second. Only
    // byte 10 depends on the slot itself, from 10 for slot 0 to 6F for slot 95.
    auto entryOf = [](int slot) {
        char number[4];
        std::snprintf(number, sizeof number, "%02X", slot + 0x10);
        return slot % 2 == 0 ? "41 00 00 00 00 00 00 00 00 00 " + std::string(number) +
                                   " 80 0B 00 00 D1 02 00"
                             : "42 32 00 00 00 00 00 00 00 00 " + std::string(number) +
                                   " A0 00 01 02 11 04 00";
    };
    for (int k = 0; k < 12; ++k) {
        entries.push_back({512 + 36 + 18 * size_t(k), entryOf(k)});
    }
    for (int j = 0; j < 6; ++j) {
        for (int i = 0; i < 14; ++i) {
            // Sector 2 + j starts with slot 12 + 14 * j. The last round, j = 5 and i = 13, gives
            // slot 95 at 3584 + 234 = 3818.
            entries.push_back({512 * size_t(2 + j) + 18 * size_t(i), entryOf(12 + 14 * j + i)});
        }
    }
    EXPECT_EQ(Dump(BlockBytes(list)), Dump(FFWith(4096, entries)));
}

TEST(PartitionListTest, SlotsHoldReferences) {
    TempDir dir;
    RCPtr<AtrFile> atr = Image(dir, "a.atr", Spec(128, 720), 11);
    RCPtr<PartitionList> list(new PartitionList());
    list->SetEntry(3, atr);
    list->SetEntry(7, atr);
    // The local pointer and slots 3 and 7: the same image may stand in several slots, each with
    // its own reference.
    EXPECT_EQ(atr->GetRefCount(), 3);
    EXPECT_EQ(list->GetEntry(3).Get(), atr.Get());
    EXPECT_EQ(list->GetEntry(7).Get(), atr.Get());
    EXPECT_TRUE(list->GetEntry(4).IsNull());
    EXPECT_EQ(atr->GetRefCount(), 3); // the copies GetEntry handed out are gone
    // Destroys the list, which gives up the references of both slots and leaves the local pointer
    // as the only holder.
    list.Reset();
    EXPECT_EQ(atr->GetRefCount(), 1);
}

// The image's partition lists as one block: 8 sectors a list, one after
// the other, each list's slots from 0 on, its other slots empty.
TEST(PartitionListAreaTest, ListsFollowEachOtherEightSectorsApart) {
    TempDir dir;
    RCPtr<AtrFile> a = Image(dir, "a.atr", Spec(128, 720), 11);
    RCPtr<AtrFile> b = Image(dir, "b2.atr", Spec(256, 1040), 0x020100);
    RCPtr<PartitionListArea> lists(new PartitionListArea(3, 4));
    EXPECT_EQ(lists->GetSectorCount(), 24u);
    // AddImage is given the list but no slot: images go into the list's slots in the order of the
    // calls. So `b` gets slot 1 in list 0, behind `a`, but slot 0 in list 1.
    lists->AddImage(0, a);
    lists->AddImage(0, b);
    lists->AddImage(1, b);
    lists->AddImage(2, a);
    lists->SetStartSector(3);
    EXPECT_EQ(lists->GetListStartSector(0), 3);
    // Lists are 8 sectors long, so list 2 starts at 3 + 2 * 8 = 19.
    EXPECT_EQ(lists->GetListStartSector(2), 19);
    EXPECT_EQ(lists->GetEntry(0, 1).Get(), b.Get());
    EXPECT_TRUE(lists->GetEntry(0, 2).IsNull());
    EXPECT_EQ(lists->GetEntry(1, 0).Get(), b.Get());
    EXPECT_TRUE(lists->GetEntry(1, 1).IsNull());
    EXPECT_EQ(lists->GetEntry(2, 0).Get(), a.Get());
    EXPECT_TRUE(lists->GetEntry(2, 95).IsNull());
    // The %s stands where the entry number goes. It is replaced by the lambda below and not by a
    // printf call.
    const std::string entryA = "41 00 00 00 00 00 00 00 00 00 %s 80 0B 00 00 D1 02 00";
    const std::string entryB = "42 32 00 00 00 00 00 00 00 00 %s A0 00 01 02 11 04 00";
    auto entry = [](std::string pattern, const char* number) {
        // The pattern is passed by value, so the constants stay unchanged. It must contain %s,
        // since replace throws when find comes back without a position.
        return pattern.replace(pattern.find("%s"), 2, number);
    };
    std::vector<uint8_t> entryBytes(18);
    lists->GetEntryBytes(0, 1, entryBytes.data());
    EXPECT_EQ(entryBytes, Hex(entry(entryB, "11")));
    // Entry numbers start again at 10 in each list, and the offsets repeat every 4096 bytes.
    // BlockBytes moves the block to sector 0, which is why the start sectors were checked earlier.
    EXPECT_EQ(Dump(BlockBytes(lists)), Dump(FFWith(3 * 4096, {{548, entry(entryA, "10")},
                                                              {566, entry(entryB, "11")},
                                                              {4096 + 548, entry(entryB, "10")},
                                                              {8192 + 548, entry(entryA, "10")}})));
}

TEST(PartitionListDeathTest, BrokenCalls) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // Declared outside the inner block, so the image object stays usable after its directory is
    // gone.
    RCPtr<AtrFile> atr;
    {
        // The image is only needed while it is checked; the directory goes
        // before the death tests, so that their processes leave nothing.
        TempDir dir;
        atr = Image(dir, "a.atr", Spec(128, 720), 11);
    }
    RCPtr<PartitionList> list(new PartitionList());
    list->SetEntry(0, atr);
    // A slot that is taken refuses another image, even the same one. The pattern is a regular
    // expression, hence the escaped brackets, dot and parentheses.
    EXPECT_DEATH(list->SetEntry(0, atr), "fAtrFiles\\[num\\]\\.IsNull\\(\\)");

    const char* const kInvalid = "Assertion failed: invalid partition entry number\n";
    uint8_t entry[18];
    // The nearest numbers outside the valid slots 0 to 95.
    for (int slot : {-1, 96}) {
        SCOPED_TRACE(slot);
        EXPECT_DEATH(list->SetEntry(slot, atr), kInvalid);
        EXPECT_DEATH(list->GetEntryBytes(slot, entry), kInvalid);
        EXPECT_DEATH(list->GetEntry(slot), kInvalid);
    }
}

// ---------------------------------------------------------------------------
// List of partition lists

TEST(PartListListTest, SectorCounts) {
    // An entry takes 3 bytes, so 170 of them fill 510 bytes of a sector and list 171 needs a
    // second one. The count is the number of lists divided by 170, rounded up: 65535 / 170 is
    // 385.5, which gives 386.
    const std::pair<uint32_t, uint32_t> cases[] = {{1, 1},   {169, 1}, {170, 1},    {171, 2},
                                                   {340, 2}, {341, 3}, {65535, 386}};
    for (const auto& c : cases) {
        RCPtr<PartListList> block(new PartListList(c.first));
        EXPECT_EQ(block->GetSectorCount(), c.second) << c.first << " lists";
    }
}

TEST(PartListListTest, Bytes) {
    struct Case {
        const char* what;
        uint32_t lists;
        std::vector<std::pair<uint32_t, int32_t>> sectors; // SetPartitionListSector calls
        size_t size;
        std::vector<std::pair<size_t, std::string>> bytes; // over 0xFF
    };
    // Start sectors are stored in three bytes, low byte first, and higher bits are dropped:
    // 0x1000003 gives 03 00 00. Lists whose sector is not set keep 0xFF. In the last case index
    // 169 lies at 3 * 169 = 507, while index 170 goes to 512 and not to 510, as an entry is not
    // split across two sectors.
    const Case cases[] = {
        {"1 list", 1, {{0, 3}}, 512, {{0, "03 00 00"}}},
        {"2 lists", 2, {{0, 3}, {1, 11}}, 512, {{0, "03 00 00 0B 00 00"}}},
        {"2 lists, one set", 2, {{0, 3}}, 512, {{0, "03 00 00"}}},
        {"start sector 70000", 1, {{0, 70000}}, 512, {{0, "70 11 01"}}},
        {"beyond 24 bits", 1, {{0, 0x1000003}}, 512, {{0, "03 00 00"}}},
        {"the last call wins", 1, {{0, 70000}, {0, 3}}, 512, {{0, "03 00 00"}}},
        {"171 lists",
         171,
         {{0, 3}, {169, 0x0A0B0C}, {170, 0x123456}},
         1024,
         {{0, "03 00 00"}, {507, "0C 0B 0A"}, {512, "56 34 12"}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        RCPtr<PartListList> block(new PartListList(c.lists));
        // The calls are made in the given order, which the case with two calls for list 0 relies
        // on.
        for (const auto& s : c.sectors) {
            block->SetPartitionListSector(s.first, s.second);
        }
        EXPECT_EQ(Dump(BlockBytes(block)), Dump(FFWith(c.size, c.bytes)));
    }
}

TEST(PartListListTest, OneHundredSeventyListsFillBytesUpTo509) {
    RCPtr<PartListList> block(new PartListList(170));
    std::vector<uint8_t> expected(512, 0xFF);
    for (uint32_t i = 0; i < 170; ++i) {
        // Partition lists of 8 sectors each, from sector 3 on.
        int32_t sector = 3 + 8 * static_cast<int32_t>(i);
        block->SetPartitionListSector(i, sector);
        expected[3 * i] = static_cast<uint8_t>(sector & 0xFF);
        expected[3 * i + 1] = static_cast<uint8_t>(sector >> 8);
        // The largest sector is 3 + 8 * 169 = 1355, which fits into two bytes, so the third is 0.
        expected[3 * i + 2] = 0x00;
    }
    std::vector<uint8_t> bytes = BlockBytes(block);
    EXPECT_EQ(Dump(bytes), Dump(expected));
    // The end of the sector: list 168 at 504 with sector 1347 = 0x543, list 169 at 507 with 1355 =
    // 0x54B, and the two bytes left over, which stay 0xFF.
    EXPECT_EQ(Slice(bytes, 504, 8), Hex("43 05 00 4B 05 00 FF FF"));
}

TEST(PartListListDeathTest, BrokenCalls) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // The constructor itself refuses a count of 0, so no block without sectors comes into being.
    EXPECT_DEATH(PartListList(0),
                 "Assertion failed: number of partitionlists must be greater than 0\n");
    RCPtr<PartListList> block(new PartListList(171));
    // With 171 lists the last valid index is 170. The second value is -1 converted to unsigned,
    // which must not slip through as a small number.
    for (uint32_t list : {171u, 0xFFFFFFFFu}) {
        SCOPED_TRACE(list);
        EXPECT_DEATH(block->SetPartitionListSector(list, 3),
                     "Assertion failed: invalid partition list number\n");
    }
}

// ---------------------------------------------------------------------------
// Info sector

TEST(InfoSectorTest, AFreshSector) {
    RCPtr<InfoSector> info(new InfoSector());
    EXPECT_EQ(info->GetSectorCount(), 1u);
    std::vector<uint8_t> bytes = BlockBytes(info);
    ASSERT_EQ(bytes.size(), 512u);

    const std::string first = "created with Corvane V0.13";
    // The text is 26 characters long and fills bytes 0 to 25, so the byte that ends the line is
    // byte 26.
    EXPECT_EQ(std::string(bytes.begin(), bytes.begin() + 26), first);
    EXPECT_EQ(bytes[26], 0x9B);
    // Three lines of printable characters, each ended by 0x9B, then 0xFF up
    // to byte 255.
    size_t at = 0;
    for (int line = 0; line < 3; ++line) {
        SCOPED_TRACE(line);
        size_t begin = at;
        // The limit is tested before the byte is read, so a missing line end stops the search at
        // 256 instead of running into the numbers.
        while (at < 256 && bytes[at] != 0x9B) {
            EXPECT_GE(bytes[at], 0x20) << at;
            EXPECT_LE(bytes[at], 0x7E) << at;
            ++at;
        }
        // An ASSERT and not an EXPECT: without a line end here, the search for the following lines
        // would make no sense.
        ASSERT_LT(at, 256u);
        EXPECT_GT(at, begin); // the line is not empty
        ++at;
    }
    for (; at < 256; ++at) {
        EXPECT_EQ(bytes[at], 0xFF) << at;
    }
    // The number of partition lists starts as 0, unlike the sector number behind it, which starts
    // as 0xFF bytes.
    EXPECT_EQ(Slice(bytes, 256, 2), Hex("00 00"));
    EXPECT_EQ(Slice(bytes, 258, 254), std::vector<uint8_t>(254, 0xFF));
}

TEST(InfoSectorTest, NumbersAtBytes256To260) {
    struct Case {
        const char* what;
        std::vector<uint32_t> lists;  // SetNumberOfPartitionLists calls
        std::vector<int32_t> sectors; // SetPartListListSector calls
        const char* bytes;            // 256-260
    };
    // The number of lists takes bytes 256 and 257 and the sector of their list bytes 258 to 260,
    // low byte first. So 0x1234 gives 34 12, and 70000 = 0x11170 gives 70 11 01. 0x1000002 does
    // not fit into three bytes and loses its top byte. A sector that is not set stays FF FF FF.
    const Case cases[] = {
        {"one list at sector 2", {1}, {2}, "01 00 02 00 00"},
        {"the most lists", {65535}, {2}, "FF FF 02 00 00"},
        {"sector 70000", {0x1234}, {70000}, "34 12 70 11 01"},
        {"beyond 24 bits", {1}, {0x1000002}, "01 00 02 00 00"},
        {"number only", {1}, {}, "01 00 FF FF FF"},
        {"the last calls win", {7, 2}, {9, 2}, "02 00 02 00 00"},
    };
    RCPtr<InfoSector> fresh(new InfoSector());
    std::vector<uint8_t> freshBytes = BlockBytes(fresh);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        RCPtr<InfoSector> info(new InfoSector());
        for (uint32_t n : c.lists) {
            info->SetNumberOfPartitionLists(n);
        }
        for (int32_t s : c.sectors) {
            info->SetPartListListSector(s);
        }
        // The comparison starts from a fresh sector and changes only these five bytes, so a setter
        // that touches the text or the bytes behind the numbers fails the test.
        std::vector<uint8_t> expected = freshBytes;
        std::vector<uint8_t> numbers = Hex(c.bytes);
        std::copy(numbers.begin(), numbers.end(), expected.begin() + 256);
        EXPECT_EQ(Dump(BlockBytes(info)), Dump(expected));
    }
}

TEST(InfoSectorDeathTest, TooManyPartitionLists) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    RCPtr<InfoSector> info(new InfoSector());
    // 65536 is the first number that two bytes cannot hold; 65535 is accepted in the test above.
    EXPECT_DEATH(info->SetNumberOfPartitionLists(65536),
                 "Assertion failed: invalid partition list number\n");
}

// ---------------------------------------------------------------------------
// Config sector

// Bytes 0-161 with no drive assigned.
const char kUnassignedDrives[] = "00 00 00 00 00 00 00 00 00 00 80 48 FF FF FF FF FF 00 "
                                 "00 00 00 00 00 00 00 00 00 00 80 48 FF FF FF FF FF 10 "
                                 "00 00 00 00 00 00 00 00 00 00 80 48 FF FF FF FF FF 20 "
                                 "00 00 00 00 00 00 00 00 00 00 80 48 FF FF FF FF FF 30 "
                                 "00 00 00 00 00 00 00 00 00 00 80 48 FF FF FF FF FF 40 "
                                 "00 00 00 00 00 00 00 00 00 00 80 48 FF FF FF FF FF 50 "
                                 "00 00 00 00 00 00 00 00 00 00 80 48 FF FF FF FF FF 60 "
                                 "00 00 00 00 00 00 00 00 00 00 80 48 FF FF FF FF FF 70 "
                                 "00 00 00 00 00 00 00 00 00 00 80 48 FF FF FF FF FF 80 ";

std::vector<uint8_t> ConfigBytes(const std::string& drives, const char* checksum) {
    // The nine drive slots of 18 bytes take 162 bytes and the checksum the last two of 256. The
    // tail must supply the 92 between them, which the size check confirms before the second half
    // is filled with 0xFF.
    std::vector<uint8_t> bytes = Hex(drives + " " + kConfigSectorTail + " " + checksum);
    EXPECT_EQ(bytes.size(), 256u);
    bytes.resize(512, 0xFF);
    return bytes;
}

TEST(ConfigSectorTest, NoDriveAssigned) {
    RCPtr<ConfigSector> config(new ConfigSector());
    EXPECT_EQ(config->GetSectorCount(), 1u);
    config->SetFirstPartitionListSector(3);
    EXPECT_EQ(Dump(BlockBytes(config)), Dump(ConfigBytes(kUnassignedDrives, "17 2A")));
}

TEST(ConfigSectorTest, BeforeTheFirstPartitionListIsKnown) {
    RCPtr<ConfigSector> config(new ConfigSector());
    std::vector<uint8_t> bytes = BlockBytes(config);
    // Bytes 239 to 241 hold the start sector of the first partition list and stay 0xFF until it is
    // set.
    EXPECT_EQ(Slice(bytes, 239, 3), Hex("FF FF FF"));
    // Only the bytes before 239 are compared, so the checksum passed here plays no part.
    EXPECT_EQ(Slice(bytes, 0, 239), Slice(ConfigBytes(kUnassignedDrives, "00 00"), 0, 239));
}

TEST(ConfigSectorTest, DriveZeroHoldsGames) {
    // Each byte takes three characters in the text, two digits and a blank, so this skips the 18
    // bytes of drive 0 and keeps drives 1 to 8. It depends on that exact spacing.
    const std::string drives = std::string(kGamesSlot0) + " " + (kUnassignedDrives + 18 * 3);
    const std::vector<uint8_t> expected = ConfigBytes(drives, "D8 42");

    // The entry as the partition list makes it, handed over in either order
    // of the setters, and over an earlier assignment of the same drive.
    TempDir dir;
    RCPtr<PartitionList> list(new PartitionList());
    list->SetEntry(0, Image(dir, "GAMES.ATR", Spec(128, 720), 11));
    uint8_t entry[18];
    list->GetEntryBytes(0, entry);
    // Differs from the real entry in the name, byte 11, start and length, so whatever is left of
    // the earlier assignment shows in the comparison.
    std::vector<uint8_t> other = Hex("41 00 00 00 00 00 00 00 00 00 10 A0 01 02 03 11 04 00");

    enum Order { DriveFirst, SectorFirst, Replaced };
    // The three runs must give the same sector down to the checksum, so the checksum cannot depend
    // on which setter was called last.
    for (Order order : {DriveFirst, SectorFirst, Replaced}) {
        SCOPED_TRACE(order);
        RCPtr<ConfigSector> config(new ConfigSector());
        if (order == Replaced) {
            config->SetDrive(0, other.data());
        }
        if (order == SectorFirst) {
            config->SetFirstPartitionListSector(3);
        }
        config->SetDrive(0, entry);
        if (order != SectorFirst) {
            config->SetFirstPartitionListSector(3);
        }
        EXPECT_EQ(Dump(BlockBytes(config)), Dump(expected));
    }

    // Written twice, the checksum comes out the same.
    RCPtr<ConfigSector> config(new ConfigSector());
    // The vector from Hex is destroyed at the end of this statement, before the sector is written,
    // so the entry has to be taken over during the call.
    config->SetDrive(0, Hex(kGamesSlot0).data());
    config->SetFirstPartitionListSector(3);
    EXPECT_EQ(Dump(BlockBytes(config)), Dump(expected));
    EXPECT_EQ(Dump(BlockBytes(config)), Dump(expected));

    // Unassigning the drive again gives back the sector without drives.
    config->SetDrive(0, nullptr);
    // The sector of the first partition list is still 3 here, so the checksum is also the same as
    // in the test without drives.
    EXPECT_EQ(Dump(BlockBytes(config)), Dump(ConfigBytes(kUnassignedDrives, "17 2A")));
}

// Bit 7 of byte 11 is set and the drive number replaces the high four bits
// of byte 17, whatever the entry held there.
TEST(ConfigSectorTest, AssignedDriveSlots) {
    struct Case {
        int drive;
        const char* entry;
        const char* slot;
    };
    // In the case of drive 5, byte 11 goes from 20 to A0 as bit 7 is added, and byte 17 goes from
    // F3 to 53: the 3 stays and the F gives way to the drive number. The low half must stay
    // because it holds the top bits of the length, as in FF FF 03, which becomes FF FF 83 for
    // drive 8.
    const Case cases[] = {
        {0, "41 42 43 44 45 46 47 48 49 4A 10 80 0B 00 00 D1 02 00",
         "41 42 43 44 45 46 47 48 49 4A 10 80 0B 00 00 D1 02 00"},
        {8, "41 00 00 00 00 00 00 00 00 00 18 80 0B 00 00 D1 02 00",
         "41 00 00 00 00 00 00 00 00 00 18 80 0B 00 00 D1 02 80"},
        {8, "41 00 00 00 00 00 00 00 00 00 18 A0 0B 00 00 FF FF 03",
         "41 00 00 00 00 00 00 00 00 00 18 A0 0B 00 00 FF FF 83"},
        {5, "41 00 00 00 00 00 00 00 00 00 15 20 0B 00 00 D1 02 F3",
         "41 00 00 00 00 00 00 00 00 00 15 A0 0B 00 00 D1 02 53"},
        {2, "41 00 00 00 00 00 00 00 00 00 12 80 0B 00 00 D1 02 0E",
         "41 00 00 00 00 00 00 00 00 00 12 80 0B 00 00 D1 02 2E"},
        {3, "41 00 00 00 00 00 00 00 00 00 13 00 0B 00 00 D1 02 00",
         "41 00 00 00 00 00 00 00 00 00 13 80 0B 00 00 D1 02 30"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.slot);
        RCPtr<ConfigSector> config(new ConfigSector());
        config->SetDrive(c.drive, Hex(c.entry).data());
        std::vector<uint8_t> bytes = BlockBytes(config);
        std::vector<uint8_t> expected = Hex(kUnassignedDrives);
        std::vector<uint8_t> slot = Hex(c.slot);
        // Slots follow each other in drive order, so drive 8 starts at byte 144. The other eight
        // must look unassigned.
        std::copy(slot.begin(), slot.end(), expected.begin() + 18 * c.drive);
        // Stops at byte 162, because the sector of the first partition list is not set here and
        // the checksum differs from case to case.
        EXPECT_EQ(Slice(bytes, 0, 162), expected);
    }
}

TEST(ConfigSectorTest, Checksum) {
    struct Case {
        std::vector<uint8_t> bytes;
        uint8_t a;
        uint8_t s;
    };
    // In these cases `s` is the sum of the bytes modulo 256: 01 + FF wraps to 00, and the letters
    // add up to 0x126, which leaves 26. No bytes at all give 0 for both results.
    const Case cases[] = {
        {Hex("01 FF 10"), 0xFF, 0x10}, {{'a', 'b', 'c'}, 0x4D, 0x26}, {{}, 0x00, 0x00},
        {Hex("01"), 0x0F, 0x01},       {Hex("01 FF"), 0xE1, 0x00},
    };
    for (const Case& c : cases) {
        // Both results start with a value other than 0, so a function that added to what it finds,
        // or left them alone for empty input, would be noticed.
        uint8_t a = 0x55;
        uint8_t s = 0x55;
        ConfigSector::ComputeChecksum(c.bytes.data(), static_cast<int>(c.bytes.size()), a, s);
        EXPECT_EQ(a, c.a) << c.bytes.size() << " bytes";
        EXPECT_EQ(s, c.s) << c.bytes.size() << " bytes";
    }
}

TEST(ConfigSectorDeathTest, InvalidDriveNumbers) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    RCPtr<ConfigSector> config(new ConfigSector());
    std::vector<uint8_t> entry = Hex(kGamesSlot0);
    // The valid drives are 0 to 8; these are their neighbours on either side.
    for (int drive : {-1, 9}) {
        SCOPED_TRACE(drive);
        EXPECT_DEATH(config->SetDrive(drive, entry.data()),
                     "Assertion failed: invalid drive number\n");
        // A null entry unassigns a drive, but the drive number is checked in that case too.
        EXPECT_DEATH(config->SetDrive(drive, nullptr), "Assertion failed: invalid drive number\n");
    }
}

} // namespace
