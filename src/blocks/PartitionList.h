// SPDX-License-Identifier: MIT
// Directory block of up to 96 images, 8 sectors. Each slot is described on
// the CD by an 18-byte partition entry:
//
//   0..9   name (GetShortName of the image)
//   10     entry number: slot + 0x10
//   11     flags: 0x80, plus 0x20 for 256-byte sectors
//   12..14 start sector of the image's block, 24 bits
//   15..17 reported sector count + 1, 18 bits (byte 17 uses bits 0-1 only)
//
// An empty slot is 18 bytes of 0xFF.
#pragma once

#include "blocks/AtrFile.h"
#include "core/CDBlock.h"

#include <cstdint>
#include <vector>

class PartitionList : public CDBlock {
public:
    static constexpr int kSlots = 96;
    static constexpr int kEntrySize = 18;

    PartitionList() { SetSectorCount(8); }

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
