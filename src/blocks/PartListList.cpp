// SPDX-License-Identifier: MIT
// The list of partition lists' start sectors (PartListList.h).
#include "blocks/PartListList.h"

#include "core/ErrorObject.h"
#include "core/LittleEndian.h"
#include "output/ImageWriter.h"

// Keeps the whole directory in a buffer sized once from the list count, which the setter fills
// entry by entry and WriteData sends out sector by sector. The sector count is rounded up: 171
// lists need (171 + 169) / 170 = 2 sectors. A count of 0 throws, and entries never set stay 0xFF.
PartListList::PartListList(uint32_t numberOfPartitionLists)
    : fNumberOfPartitionLists(numberOfPartitionLists),
      fNumberOfSectors((numberOfPartitionLists + kEntriesPerSector - 1) / kEntriesPerSector) {
    if (fNumberOfPartitionLists == 0) {
        CORVANE_CHECK_FAILED("number of partitionlists must be greater than 0");
        throw ErrorObject("internal error: illegal number of partition lists\n");
    }
    fBuffer.assign(static_cast<size_t>(fNumberOfSectors) * ImageWriter::kSectorSize, 0xFF);
    SetSectorCount(fNumberOfSectors);
}

void PartListList::SetPartitionListSector(uint32_t list, int32_t sector) {
    if (list >= fNumberOfPartitionLists) {
        CORVANE_CHECK_FAILED("invalid partition list number");
        throw ErrorObject("internal error: invalid partition list number");
    }
    PlaceIntegerLE(&fBuffer[EntryOffset(list)], 3, static_cast<uint32_t>(sector));
}

size_t PartListList::EntryOffset(uint32_t list) {
    // The 170 entries take 510 bytes, so none straddles two sectors: list 171 lies at 512 * 1 + 3
    // * 1 = 515.
    return ImageWriter::kSectorSize * static_cast<size_t>(list / kEntriesPerSector) +
           3 * static_cast<size_t>(list % kEntriesPerSector);
}

void PartListList::WriteData(RCPtr<ImageWriter>& writer) {
    for (uint32_t i = 0; i < fNumberOfSectors; ++i) {
        writer->WriteSector(&fBuffer[static_cast<size_t>(i) * ImageWriter::kSectorSize]);
    }
}
