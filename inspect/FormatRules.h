// SPDX-License-Identifier: MIT
// The rules of the BlackBox CD image format, stated here on their own so that
// the checker judges an image by the format and not by the writer's code: a
// wrong constant or a wrong checksum in the writer must show up as a problem,
// not be repeated by the checker. Nothing here comes from the writer.
#pragma once

#include <cstdint>
#include <string>

namespace rules {

// --- Sectors -----------------------------------------------------------------

// The image is made of 512-byte sectors, numbered from 0 at its first byte.
// Every sector number stored in the image counts these sectors.
constexpr int kSectorSize = 512;
// Each Atari sector occupies one half sector of 256 bytes.
constexpr int kHalfSectorSize = 256;
// A CD sector is 2048 bytes, four image sectors; the image is a whole number
// of them.
constexpr int kSectorsPerCdSector = 4;
// Atari sectors of single-density images, and the first three (boot) sectors
// of double-density images, are 128 bytes long; the rest of their half sector
// is 0xFF.
constexpr int kShortSectorSize = 128;
constexpr int kBootSectors = 3;

// --- Order of the directory blocks ---------------------------------------------

// Sector 0 is the config sector, sector 1 the info sector, and the list of
// partition lists starts at sector 2; the partition lists follow it.
constexpr uint64_t kConfigSector = 0;
constexpr uint64_t kInfoSector = 1;
constexpr uint64_t kPartListListSector = 2;

// --- List of partition lists -----------------------------------------------------

// One 3-byte start sector per partition list, 170 of them per sector (bytes
// 0-509); bytes 510-511 of every sector, and every unused entry, are 0xFF.
constexpr uint64_t kListPointersPerSector = 170;
constexpr int kListPointerSize = 3;
constexpr int kListPointerBytes = kListPointerSize * static_cast<int>(kListPointersPerSector);

// Sectors that the list of partition lists takes for `lists` lists.
constexpr uint64_t PartListListSectors(uint64_t lists) {
    return (lists + kListPointersPerSector - 1) / kListPointersPerSector;
}

// --- Partition lists ---------------------------------------------------------------

// A partition list is 8 sectors with 96 slots of 18-byte entries. Its first
// sector is all 0xFF; sectors 1 to 7 hold 14 entry positions each at bytes
// 0-251 (bytes 252-511 are 0xFF), and the first two positions of sector 1 are
// unused (0xFF), so slot n lies at position n + 2.
constexpr uint64_t kPartitionListSectors = 8;
constexpr int kSlotsPerList = 96;
constexpr int kEntrySize = 18;
constexpr int kEntriesPerListSector = 14;
constexpr int kUnusedPositions = 2;
constexpr int kEntryBytesPerSector = kEntriesPerListSector * kEntrySize;

// Byte offset of slot `slot`'s entry from the start of its partition list.
constexpr uint64_t EntryOffset(int slot) {
    return uint64_t(kSectorSize) * (1 + (slot + kUnusedPositions) / kEntriesPerListSector) +
           uint64_t(kEntrySize) * ((slot + kUnusedPositions) % kEntriesPerListSector);
}

// Sector of partition list `index` (from 0) when there are `lists` lists:
// the lists follow the list of partition lists one after the other.
constexpr uint64_t PartitionListSector(uint64_t lists, uint64_t index) {
    return kPartListListSector + PartListListSectors(lists) + kPartitionListSectors * index;
}

// The partition entry: bytes 0-9 the name (characters 0x20-0x5F, then zero
// bytes up to byte 9), byte 10 the slot number + 0x10, byte 11 the flags
// (0x80, or 0xA0 for 256-byte sectors), bytes 12-14 the start sector of the
// image's block, bytes 15-17 the length (the reported Atari sectors + 1) in
// 18 bits, so bits 2-7 of byte 17 are clear. An empty slot is 18 bytes of 0xFF.
constexpr int kNameSize = 10;
constexpr uint8_t kLowestNameChar = 0x20;
constexpr uint8_t kHighestNameChar = 0x5F;
constexpr int kEntryNumberOffset = 10;
constexpr uint8_t kFirstEntryNumber = 0x10;
constexpr int kFlagsOffset = 11;
constexpr uint8_t kFlagsSingleDensity = 0x80;
constexpr uint8_t kFlagsDoubleDensity = 0xA0;
constexpr uint8_t kDoubleDensityBit = 0x20;
constexpr int kStartOffset = 12;
constexpr int kLengthOffset = 15;
constexpr uint64_t kLengthMask = 0x3FFFF;
constexpr uint8_t kLengthHighByteMask = 0x03;

// --- Image blocks --------------------------------------------------------------------

// An image block starts with one fill half sector, then Atari sector k in
// half sector k, then fill half sectors up to a whole sector. The device is
// shown at least 720 sectors, so the block of a shorter image is filled up.
constexpr uint64_t kMinimumReportedSectors = 720;

// Sectors of the block of an image that reports `reported` Atari sectors.
constexpr uint64_t BlockSectors(uint64_t reported) {
    return reported / 2 + 1;
}

// --- Info sector ---------------------------------------------------------------------

// Bytes 0-255 hold three lines of ATASCII text, each ended by 0x9B, the
// first of them "created with Corvane V0.13", then 0xFF. Bytes 256-257 hold
// the number of partition lists (at least 1), bytes 258-260 the sector of the
// list of partition lists, and bytes 261-511 are 0xFF.
constexpr int kInfoTextBytes = 256;
constexpr uint8_t kEndOfLine = 0x9B;
constexpr char kInfoFirstLine[] = "created with Corvane V0.13";
constexpr int kInfoTextLines = 3;
constexpr int kListCountOffset = 256;
constexpr int kListCountSize = 2;
constexpr int kPartListListOffset = 258;
constexpr int kInfoFillFrom = kPartListListOffset + 3;

// --- Config sector -------------------------------------------------------------------

// Bytes 0-161 hold the nine drive slots of 18 bytes, 162-170 the signature
// "BlackBox ", 171-253 fixed records and bytes (see FixedConfigFields), of
// which 239-241 hold the sector of the first partition list; 254-255 the
// checksum over bytes 0-253; bytes 256-511 are 0xFF.
constexpr int kDrives = 9;
constexpr int kDriveSlotSize = kEntrySize;
constexpr int kSignatureOffset = 162;
constexpr char kSignature[] = "BlackBox ";
constexpr int kSignatureSize = 9;
constexpr int kFirstListOffset = 239;
constexpr int kChecksummedBytes = 254;
constexpr int kChecksumOffset = 254;
constexpr int kConfigFillFrom = 256;

// An unassigned drive slot d: ten zero bytes, 0x80, 0x48, five bytes 0xFF and
// d in the high four bits of byte 17. An assigned slot is the entry of the
// image, with bit 7 of byte 11 set and d in the high four bits of byte 17.
void UnassignedDriveSlot(int drive, uint8_t* slot);
void AssignedDriveSlot(int drive, const uint8_t* entry, uint8_t* slot);

// One run of fixed bytes in the config sector.
struct FixedField {
    int offset;
    int size;
    uint8_t bytes[12];
    const char* what;
};
// The eight records at bytes 171-234: record 0 is 08 FF FF F7, record j of
// 1 to 7 starts with (j - 1) div 2, plus 0x20 when j is even, and 00 00 00;
// all end in 80 00 40 00. Then the fixed bytes 235-238 and 242-253.
inline constexpr FixedField kFixedConfigFields[] = {
    {171, 8, {0x08, 0xFF, 0xFF, 0xF7, 0x80, 0x00, 0x40, 0x00}, "record 0"},
    {179, 8, {0x00, 0x00, 0x00, 0x00, 0x80, 0x00, 0x40, 0x00}, "record 1"},
    {187, 8, {0x20, 0x00, 0x00, 0x00, 0x80, 0x00, 0x40, 0x00}, "record 2"},
    {195, 8, {0x01, 0x00, 0x00, 0x00, 0x80, 0x00, 0x40, 0x00}, "record 3"},
    {203, 8, {0x21, 0x00, 0x00, 0x00, 0x80, 0x00, 0x40, 0x00}, "record 4"},
    {211, 8, {0x02, 0x00, 0x00, 0x00, 0x80, 0x00, 0x40, 0x00}, "record 5"},
    {219, 8, {0x22, 0x00, 0x00, 0x00, 0x80, 0x00, 0x40, 0x00}, "record 6"},
    {227, 8, {0x03, 0x00, 0x00, 0x00, 0x80, 0x00, 0x40, 0x00}, "record 7"},
    {235, 4, {0x00, 0x00, 0x80, 0x00}, "fixed bytes 235-238"},
    {242,
     12,
     {0x00, 0x00, 0x80, 0x80, 0x80, 0x80, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00},
     "fixed bytes 242-253"},
};

// The checksum of the config sector, over its bytes 0-253: S is their sum
// modulo 256; A starts at 0 and, for each byte b in order, becomes
// ((A + carry + 14) and 0xFF) xor b, where carry is 1 when adding b to S
// overflowed 255 and 0 otherwise. Byte 254 holds A, byte 255 holds S.
void Checksum(const uint8_t* data, int size, uint8_t& a, uint8_t& s);

// --- Size of the image -----------------------------------------------------------------

// After the data (directory and image blocks) come fill sectors of 0xFF up
// to a multiple of 225 sectors, and further up to a multiple of 4 (whole CD
// sectors), then a trailer of 600 zero sectors; an image has at least 1200
// sectors, the fill making up the difference.
constexpr uint64_t kFillMultiple = 225;
constexpr uint64_t kTrailerSectors = 600;
constexpr uint64_t kMinimumSectors = 1200;

uint64_t FillSectors(uint64_t dataSectors);
constexpr uint64_t TotalSectors(uint64_t dataSectors, uint64_t fillSectors) {
    return dataSectors + fillSectors + kTrailerSectors;
}

// --- Chunk files -------------------------------------------------------------------------

// A split image is stored in chunk files "<name>.000", "<name>.001", ...
// (always three digits), each exactly 2,097,152 sectors (1 GiB) except the
// last, which holds the rest; chunk numbers go up to 999.
constexpr uint64_t kSectorsPerChunk = 2097152;
constexpr int kHighestChunkNumber = 999;
constexpr int kChunkDigits = 3;

std::string ChunkFileName(const std::string& base, int number);

} // namespace rules
