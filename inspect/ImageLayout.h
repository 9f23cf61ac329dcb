// SPDX-License-Identifier: MIT
// What a reader needs to know about where things lie in a CD image: the
// directory blocks, the partition entry and the size rules, expressed in
// terms of the writer's own constants where it has them.
#pragma once

#include "ImageReader.h"

#include "blocks/PartListList.h"
#include "blocks/PartitionList.h"
#include "output/ImageWriter.h"

#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

namespace layout {

constexpr int kSectorSize = ImageWriter::kSectorSize;
constexpr int kHalfSectorSize = ImageWriter::kHalfSectorSize;
constexpr uint64_t kConfigSector = 0;
constexpr uint64_t kInfoSector = 1;
constexpr uint64_t kPartListListSector = 2;
constexpr uint64_t kPartitionListSectors = 8;
constexpr int kEntriesPerPartitionListSector = 14;
constexpr uint64_t kTrailerSectors = 600;
constexpr uint64_t kMinimumSectors = 1200;
constexpr uint32_t kMinimumReportedSectors = 720;
constexpr int kShortSectorSize = 128; // single density, and boot sectors 1-3
constexpr int kBootSectors = 3;

// Sectors that the list of partition lists takes for `lists` lists.
inline uint64_t PartListListSectors(uint64_t lists) {
    return (lists + PartListList::kEntriesPerSector - 1) / PartListList::kEntriesPerSector;
}

// Sector of partition list `index` (from 0) when there are `lists` lists.
inline uint64_t PartitionListSector(uint64_t lists, uint64_t index) {
    return kPartListListSector + PartListListSectors(lists) + kPartitionListSectors * index;
}

// Byte offset of slot `slot`'s entry from the start of its partition list.
inline uint64_t EntryOffset(int slot) {
    return uint64_t(kSectorSize) * (1 + (slot + 2) / kEntriesPerPartitionListSector) +
           uint64_t(PartitionList::kEntrySize) * ((slot + 2) % kEntriesPerPartitionListSector);
}

// Sectors of an image block whose entry reports `reported` Atari sectors: one
// fill half sector, one half sector per Atari sector, rounded up to a sector.
inline uint64_t BlockSectors(uint64_t reported) {
    return reported / 2 + 1;
}

// Sectors of the whole image when the data (directory and image blocks)
// end at sector `dataSectors`: fill up to a multiple of 225 sectors and of 4,
// the trailer, and at least 1200 sectors in all.
uint64_t FillSectors(uint64_t dataSectors);
inline uint64_t TotalSectors(uint64_t dataSectors) {
    return dataSectors + FillSectors(dataSectors) + kTrailerSectors;
}

// "1A" .. "6P" for slots 0 .. 95.
std::string SlotId(int slot);
// The slot of an ID such as "1A" or "3p"; -1 when it is none.
int ParseSlotId(const std::string& id);

// One decoded partition entry.
struct Entry {
    uint8_t bytes[PartitionList::kEntrySize];

    bool IsEmpty() const;
    uint8_t EntryNumber() const { return bytes[10]; }
    uint8_t Flags() const { return bytes[11]; }
    bool IsDoubleDensity() const { return (bytes[11] & 0x20) != 0; }
    uint64_t StartSector() const;
    uint64_t Length() const; // the 18-bit length field
    // Atari sectors the device sees: length - 1 (0 for a zero length).
    uint64_t ReportedSectors() const;
    // The name up to its first zero byte, anything unprintable shown as '?'.
    std::string Name() const;
};

Entry ReadEntry(ImageReader& reader, uint64_t listSector, int slot);

// A failure to make sense of the directory, with the place it was found.
class LayoutError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Where the device finds the partition lists: the pointers as recorded in
// the info sector and the list of partition lists, each checked to lie
// inside the image. Throws LayoutError otherwise.
struct Directory {
    uint32_t numberOfLists = 0;
    uint64_t partListListSector = 0;
    std::vector<uint64_t> listSectors;
};
Directory ReadDirectory(ImageReader& reader);

// "0x12 0x34" for a run of bytes; `"text"` forms for printable runs.
std::string HexBytes(const uint8_t* data, size_t size);
std::string QuotedText(const uint8_t* data, size_t size);

} // namespace layout
