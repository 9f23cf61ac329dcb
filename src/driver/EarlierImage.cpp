// SPDX-License-Identifier: MIT
// The earlier split image, read from its own directory (EarlierImage.h).
#include "driver/EarlierImage.h"

#include "blocks/ConfigSector.h"
#include "blocks/InfoSector.h"
#include "blocks/PartListList.h"
#include "blocks/PartitionEntry.h"
#include "blocks/PartitionList.h"
#include "core/ErrorObject.h"
#include "core/InputFile.h"
#include "core/LittleEndian.h"
#include "driver/ImagePlan.h"
#include "output/ImageFiles.h"

#include <cstring>
#include <vector>

namespace {

constexpr int kSectorSize = kImageSectorSize;

// Reads sector `sector` of the chunked image into `data`; false when its
// chunk cannot be opened or does not hold it whole.
bool ReadSector(const std::string& imageName, int32_t sectorsPerChunk, int32_t sector,
                uint8_t* data) {
    try {
        InputFile chunk(ChunkName(imageName, ChunkOfSector(sector, sectorsPerChunk)));
        const int64_t offset = int64_t(SectorInChunk(sector, sectorsPerChunk)) * kSectorSize;
        return chunk.PeekAt(offset, data, kSectorSize) == static_cast<size_t>(kSectorSize);
    } catch (ErrorObject&) {
        return false;
    }
}

// Whether the info sector begins with this tool's text up to the version
// number, which may be another one's.
bool IsOurInfoSector(const uint8_t* sector) {
    const char* text = InfoSector::GetInfoText();
    const size_t length = static_cast<size_t>(std::strchr(text, 'V') - text) + 1;
    return std::memcmp(sector, text, length) == 0;
}

// Where the data of the image end, from its directory: 0 when it is not the
// directory this tool writes.
int64_t DataEnd(const std::string& imageName, int32_t sectorsPerChunk) {
    uint8_t sector[kSectorSize];
    if (!ReadSector(imageName, sectorsPerChunk, 0, sector) || !ConfigSector::HasSignature(sector) ||
        !ReadSector(imageName, sectorsPerChunk, 1, sector) || !IsOurInfoSector(sector)) {
        return 0;
    }
    const uint32_t lists = static_cast<uint32_t>(
        PickIntegerLE(sector + InfoSector::kListCountOffset, InfoSector::kListCountBytes));
    const int64_t listOfLists = static_cast<int64_t>(
        PickIntegerLE(sector + InfoSector::kPartListListOffset, InfoSector::kPartListListBytes));
    if (lists == 0 || listOfLists < 2) {
        return 0;
    }
    // The start of the last partition list, which lies after the list of lists.
    const size_t offset = PartListList::EntryOffset(lists - 1);
    if (!ReadSector(imageName, sectorsPerChunk,
                    static_cast<int32_t>(listOfLists + static_cast<int64_t>(offset / kSectorSize)),
                    sector)) {
        return 0;
    }
    const int64_t lastList = static_cast<int64_t>(PickIntegerLE(sector + offset % kSectorSize, 3));
    const int64_t listsEnd = listOfLists + (lists + PartListList::kEntriesPerSector - 1) /
                                               PartListList::kEntriesPerSector;
    if (lastList < listsEnd) {
        return 0;
    }
    std::vector<uint8_t> list(static_cast<size_t>(PartitionList().GetSectorCount()) * kSectorSize);
    for (size_t k = 0; k * kSectorSize < list.size(); ++k) {
        if (!ReadSector(imageName, sectorsPerChunk, static_cast<int32_t>(lastList) + int32_t(k),
                        &list[k * kSectorSize])) {
            return 0;
        }
    }
    // The used slots come first, each block right after the one before;
    // the first lies after the list itself.
    using Entry = PartitionEntry;
    const uint8_t kEmpty[Entry::kSize] = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF,
                                          0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
    const int64_t listEnd = lastList + static_cast<int64_t>(list.size() / kSectorSize);
    int64_t end = 0;
    bool ended = false;
    for (int slot = 0; slot < PartitionList::kSlots; ++slot) {
        const uint8_t* entry = &list[static_cast<size_t>(PartitionList::SlotOffset(slot))];
        if (std::memcmp(entry, kEmpty, sizeof kEmpty) == 0) {
            ended = true;
            continue;
        }
        const uint8_t flags = entry[Entry::kFlagsOffset];
        const int64_t start = static_cast<int64_t>(PickIntegerLE(entry + Entry::kStartOffset, 3));
        const uint32_t length =
            static_cast<uint32_t>(PickIntegerLE(entry + Entry::kLengthOffset, 3));
        if (ended || entry[Entry::kNumberOffset] != slot + Entry::kFirstNumber ||
            (flags & ~Entry::kFlagDoubleDensity) != Entry::kFlagInUse ||
            length > Entry::kLengthMask || (slot == 0 ? start < listEnd : start != end)) {
            return 0;
        }
        end = start + Entry::BlockSectors(length);
    }
    return end;
}

} // namespace

EarlierImage::EarlierImage(const std::string& imageName, int32_t sectorsPerChunk)
    : fSectorsPerChunk(sectorsPerChunk) {
    if (sectorsPerChunk <= 0) {
        return;
    }
    const int64_t dataEnd = DataEnd(imageName, sectorsPerChunk);
    if (dataEnd <= 0) {
        return;
    }
    const int64_t total = dataEnd + FillSectors(static_cast<int32_t>(dataEnd)) + kTrailerSectors;
    fTotalSectors = total;
    if (Chunks() > kHighestChunkNumber + 1) {
        fTotalSectors = 0;
        return;
    }
    // Chunk 000 as long as the directory says: else the directory is not
    // that of the chunks beside it (a plain image named like a chunk, say).
    try {
        InputFile first(ChunkName(imageName, 0));
        if (first.GetLength() != ChunkBytes(0)) {
            fTotalSectors = 0;
        }
    } catch (ErrorObject&) {
        fTotalSectors = 0;
    }
}

int32_t EarlierImage::Chunks() const {
    return IsKnown() ? static_cast<int32_t>(ChunkCount(fTotalSectors, fSectorsPerChunk)) : 0;
}

int64_t EarlierImage::ChunkBytes(int32_t chunk) const {
    return IsKnown() ? ChunkSectors(chunk, fTotalSectors, fSectorsPerChunk) * kSectorSize : 0;
}
