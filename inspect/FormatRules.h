// SPDX-License-Identifier: MIT
// The rules of the BlackBox CD image format, stated here on their own so that
// the checker judges an image by the format and not by the writer's code: a
// wrong constant or a wrong checksum in the writer must show up as a problem,
// not be repeated by the checker. Nothing here comes from the writer.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace inspect::rules {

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
// The count of partition lists, then the sector of their list.
constexpr int kListCountOffset = 256, kListCountSize = 2;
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

// --- ATR files and the file list ---------------------------------------------------------

// An ATR file is a 16-byte header (0x96 0x02, the data size in 16-byte
// paragraphs in bytes 2-3 and 6-7, the sector size in bytes 4-5) followed by
// the sectors: 128 bytes each, or for 256-byte sectors three 128-byte boot
// sectors and then 256 bytes each.
constexpr size_t kAtrHeaderSize = 16;

// What corvane makes of an ATR file from its header and its length: empty
// `refusal` when it takes the image (then `sectors` is N, the sectors the
// header gives), otherwise corvane's reason for leaving it out ("not an
// ATR-Image", "illegal ATR image", "truncated ATR file", "ATR image too
// large"; "error reading ATR-Image" when fewer than 16 header bytes exist).
//
// The data size is the paragraph count times 16, kept in 32 bits; below 384
// bytes (three boot sectors) the header is illegal. For 256-byte sectors a
// size ending in 0x80 counts the boot sectors as stored, one ending in 0x00
// as 256 bytes each; any other ending is illegal. The file must hold what
// the copy reads, AtrBytesRead: the header, 128 bytes for each of the first
// min(N, 3) sectors and 256 for each further one (for 128-byte sectors 128
// bytes each). This departs from the rule "256 N - 368 bytes" for every N,
// which for N = 2 asks for less than the two sectors the copy reads. The
// device is shown at least 720 sectors and at most kLengthMask - 1.
struct AtrVerdict {
    std::string refusal;
    bool doubleDensity = false;
    uint32_t sectors = 0;
};
AtrVerdict JudgeAtr(const uint8_t* header, size_t headerBytes, uint64_t fileLength);
uint64_t AtrBytesRead(bool doubleDensity, uint64_t sectors);
// Atari sectors the device is shown for an image of `sectors` sectors.
constexpr uint64_t ReportedSectors(uint64_t sectors) {
    return sectors < kMinimumReportedSectors ? kMinimumReportedSectors : sectors;
}
// Bytes of Atari sector k (from 1) in the file: 128 or 256.
constexpr size_t AtrSectorLength(bool doubleDensity, uint64_t k) {
    return doubleDensity && k > uint64_t(kBootSectors) ? size_t(kHalfSectorSize)
                                                       : size_t(kShortSectorSize);
}
// The header of an ATR file of `sectors` sectors, with the data size
// counting the boot sectors of a double-density image as stored.
void AtrHeader(bool doubleDensity, uint64_t sectors, uint8_t* header);

// The entry name the BlackBox shows for an image: the file name (after the
// last backslash or forward slash) without a ".atr" ending in any case,
// unless that ending is all of it; of its characters those from 0x20 to 0x7A
// except the grave accent, in upper case, the first ten; zero bytes fill up
// the ten.
void EntryName(const std::string& path, uint8_t* name);

// How corvane places the images of a file list: 96 to a partition list; a
// break ("--") closes the current list when it holds an image; images left
// out take no slot.
class ListGrouping {
public:
    struct Place {
        int list; // from 0
        int slot;
    };
    // The place of the next image taken.
    Place Add();
    void Break();
    // The partition lists the images fill.
    int Lists() const { return fList + (fSlot > 0 ? 1 : 0); }

private:
    int fList = 0;
    int fSlot = 0;
};

// --- Telling an image from other files ----------------------------------------------------

// A file that holds neither the config sector's "BlackBox " signature at
// bytes 162-170 nor corvane's first info line ("created with Corvane V",
// of any version) at the start of sector 1 is
// not a BlackBox CD image at all (another file given by mistake), rather
// than a damaged one. `data` holds the first `size` bytes of the file; an
// empty file is an image cut short, not a foreign file.
bool IsForeignFile(const uint8_t* data, size_t size);

} // namespace inspect::rules
