// SPDX-License-Identifier: MIT
// One partition list of 96 entries (PartitionList.h).
#include "blocks/PartitionList.h"

#include "output/ImageWriter.h"

#include <cstring>

namespace {
bool IsValidSlot(int num) {
    return num >= 0 && num < PartitionList::kSlots;
}
} // namespace

void PartitionList::SetEntry(int num, const RCPtr<AtrFile>& atrFile) {
    if (!IsValidSlot(num)) {
        CORVANE_CHECK_FAILED("invalid partition entry number");
        return;
    }
    // The vector grows just far enough for this slot, and the slots skipped over become null.
    // Setting slot 5 of an empty list gives a size of 6 with slots 0 to 4 null, which reads as
    // empty.
    if (static_cast<size_t>(num) >= fAtrFiles.size()) {
        fAtrFiles.resize(static_cast<size_t>(num) + 1);
    }
    // A slot is filled once; replacing an image already there stops the program.
    assert(fAtrFiles[num].IsNull());
    fAtrFiles[num] = atrFile;
}

void PartitionList::GetEntryBytes(int num, uint8_t* entry) const {
    std::memset(entry, 0xFF, kEntrySize);
    if (!IsValidSlot(num)) {
        CORVANE_CHECK_FAILED("invalid partition entry number");
        return;
    }
    AtrFile::EncodeEntry(GetEntry(num).Get(), num, entry);
}

RCPtr<AtrFile> PartitionList::GetEntry(int num) const {
    if (!IsValidSlot(num)) {
        CORVANE_CHECK_FAILED("invalid partition entry number");
        return RCPtr<AtrFile>();
    }
    return static_cast<size_t>(num) < fAtrFiles.size() ? fAtrFiles[num] : RCPtr<AtrFile>();
}

// Sector 0 is all 0xFF. Sectors 1 to 7 each hold 14 entry positions at bytes
// 0..251; the first two positions of sector 1 stay 0xFF, so slot n lies at
// block offset 512 * (1 + (n + 2) / 14) + 18 * ((n + 2) % 14).
int PartitionList::SlotOffset(int num) {
    constexpr int kPerSector = 14;
    return ImageWriter::kSectorSize * (1 + (num + 2) / kPerSector) +
           kEntrySize * ((num + 2) % kPerSector);
}

void PartitionList::WriteData(RCPtr<ImageWriter>& writer) {
    uint8_t buffer[ImageWriter::kSectorSize];
    std::memset(buffer, 0xFF, sizeof buffer);
    writer->WriteSector(nullptr);
    // The slots fill each sector's entry positions in order; every byte the
    // entries leave keeps its 0xFF.
    int slot = 0;
    for (int sector = 1; sector < static_cast<int>(GetSectorCount()); ++sector) {
        for (; slot < kSlots && SlotOffset(slot) / ImageWriter::kSectorSize == sector; ++slot) {
            GetEntryBytes(slot, buffer + SlotOffset(slot) % ImageWriter::kSectorSize);
        }
        writer->WriteSector(buffer);
    }
}
