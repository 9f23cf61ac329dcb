// SPDX-License-Identifier: MIT
// Every partition list as one block (PartitionListArea.h).
#include "blocks/PartitionListArea.h"

#include "blocks/PartitionEntry.h"
#include "blocks/PartitionList.h"

PartitionListArea::PartitionListArea(uint32_t numberOfLists, size_t numberOfImages)
    : fNumberOfLists(numberOfLists) {
    SetSectorCount(kSectorsPerList * numberOfLists);
    fFirst.reserve(numberOfLists);
    fImages.reserve(numberOfImages);
}

int32_t PartitionListArea::GetListStartSector(uint32_t list) const {
    assert(list < fNumberOfLists);
    return GetStartSector() + static_cast<int32_t>(kSectorsPerList * list);
}

uint32_t PartitionListArea::First(uint32_t list) const {
    return list < fFirst.size() ? fFirst[list] : static_cast<uint32_t>(fImages.size());
}

void PartitionListArea::AddImage(uint32_t list, const RCPtr<AtrFile>& atrFile) {
    if (list >= fNumberOfLists || list + 1 < fFirst.size()) {
        CORVANE_CHECK_FAILED("image added to a list out of order");
        return;
    }
    while (fFirst.size() <= list) {
        fFirst.push_back(static_cast<uint32_t>(fImages.size()));
    }
    if (fImages.size() - fFirst[list] >= static_cast<size_t>(PartitionList::kSlots)) {
        CORVANE_CHECK_FAILED("partition list already full");
        return;
    }
    fImages.push_back(atrFile);
}

RCPtr<AtrFile> PartitionListArea::GetEntry(uint32_t list, int slot) const {
    if (list >= fNumberOfLists || slot < 0 || slot >= PartitionList::kSlots) {
        CORVANE_CHECK_FAILED("invalid partition entry number");
        return RCPtr<AtrFile>();
    }
    uint32_t index = First(list) + static_cast<uint32_t>(slot);
    return index < First(list + 1) ? fImages[index] : RCPtr<AtrFile>();
}

void PartitionListArea::GetEntryBytes(uint32_t list, int slot, uint8_t* entry) const {
    AtrFile::EncodeEntry(GetEntry(list, slot).Get(), slot, entry);
}

void PartitionListArea::WriteData(RCPtr<ImageWriter>& writer) {
    for (uint32_t list = 0; list < fNumberOfLists; ++list) {
        RCPtr<PartitionList> one(new PartitionList());
        for (uint32_t i = First(list); i < First(list + 1); ++i) {
            one->SetEntry(static_cast<int>(i - First(list)), fImages[i]);
        }
        one->SetStartSector(GetListStartSector(list));
        one->Write(writer);
    }
}
