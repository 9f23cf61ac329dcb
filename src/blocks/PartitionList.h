// SPDX-License-Identifier: MIT
// PartitionList: the directory block of up to 96 images, 8 sectors. Each
// slot is described on the CD by a partition entry (PartitionEntry.h); an
// empty slot is 18 bytes of 0xFF.
#pragma once

#include "blocks/AtrFile.h"
#include "blocks/PartitionEntry.h"
#include "core/CDBlock.h"

#include <cstdint>
#include <vector>

class PartitionList : public CDBlock {
public:
    static constexpr int kSlots = 96;
    static constexpr int kEntrySize = PartitionEntry::kSize;

    PartitionList() { SetSectorCount(8); }

    // Where the entry of slot `num` lies, from the block's first byte.
    static int SlotOffset(int num);

    void SetEntry(int num, const RCPtr<AtrFile>& atrFile);
    RCPtr<AtrFile> GetEntry(int num) const;
    void GetEntryBytes(int num, uint8_t* entry) const;

    void WriteData(RCPtr<ImageWriter>& writer) override;

private:
    // Slots 0 to size() - 1; the rest are empty. Most lists of a long file
    // list hold one image or a few, so a list keeps only the slots up to
    // its last image, not 96.
    std::vector<RCPtr<AtrFile>> fAtrFiles;
};
