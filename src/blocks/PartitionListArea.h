// SPDX-License-Identifier: MIT
// PartitionListArea: every partition list of the image (PartitionList.h)
// as one block: the lists lie one after another, 8 sectors each, right after
// the list of partition lists. The block keeps the images in order and where
// each list's images begin; each list's bytes are made (by PartitionList)
// only when it is written, so a file list of tens of thousands of one-image
// lists costs a few bytes a list.
#pragma once

#include "blocks/AtrFile.h"
#include "core/CDBlock.h"

#include <cstdint>
#include <vector>

class PartitionListArea : public CDBlock {
public:
    static constexpr uint32_t kSectorsPerList = 8;

    // Room for `numberOfImages` images is taken at once: a growing vector
    // would hold its old and new storage at the same time.
    PartitionListArea(uint32_t numberOfLists, size_t numberOfImages);

    uint32_t GetNumberOfLists() const { return fNumberOfLists; }
    int32_t GetListStartSector(uint32_t list) const;

    // Puts the image into the next free slot of list `list`. Lists are
    // filled in order: `list` is the list of the last image or a later one.
    void AddImage(uint32_t list, const RCPtr<AtrFile>& atrFile);
    // The image in a slot of a list, or null for an empty slot.
    RCPtr<AtrFile> GetEntry(uint32_t list, int slot) const;
    // The 18 bytes that describe the slot on the CD (PartitionEntry.h).
    void GetEntryBytes(uint32_t list, int slot, uint8_t* entry) const;

    void WriteData(RCPtr<ImageWriter>& writer) override;

private:
    // Images [fFirst[k], fFirst[k + 1]) are list k's; a list that has not
    // got an image yet starts where the images end.
    uint32_t First(uint32_t list) const;

    uint32_t fNumberOfLists;
    std::vector<RCPtr<AtrFile>> fImages;
    std::vector<uint32_t> fFirst; // one for every list that has images
};
