// SPDX-License-Identifier: MIT
// Planning the image: blocks, directory, fill and files (ImagePlan.h).
#include "driver/ImagePlan.h"

#include "blocks/AtrFile.h"
#include "blocks/ConfigSector.h"
#include "blocks/InfoSector.h"
#include "blocks/PartListList.h"
#include "driver/ListGrouping.h"
#include "driver/Settings.h"
#include "output/ImageFiles.h"

int32_t FillSectors(int32_t dataSectors) {
    int32_t fill = 0;
    if (dataSectors % kFillMultiple != 0) {
        fill = kFillMultiple - dataSectors % kFillMultiple;
    }
    int32_t r = (dataSectors + fill) % kImageSectorsPerCdSector;
    if (r != 0) {
        fill += kImageSectorsPerCdSector - r;
    }
    if (dataSectors + fill + kTrailerSectors < kMinImageSectors) {
        fill = kMinImageSectors - kTrailerSectors - dataSectors;
    }
    return fill;
}

uint32_t PlannedBlock::ListingLines() const {
    return kind == kPartitionListArea
               ? RCPtr<PartitionListArea>::DownCast(block)->GetNumberOfLists()
               : 1;
}

int32_t PlannedBlock::ListingSector(uint32_t line) const {
    return kind == kPartitionListArea
               ? RCPtr<PartitionListArea>::DownCast(block)->GetListStartSector(line)
               : StartSector();
}

std::string PlannedBlock::Label(uint32_t line) const {
    switch (kind) {
    case kConfigSector:
        return " : config sector";
    case kInfoSector:
        return " : info sector";
    case kPartListList:
        return " : list of partition lists";
    case kPartitionListArea:
        return " : partition list " + std::to_string(line + 1);
    case kImage:
        break;
    }
    assert(block->IsAtrFile());
    return std::string(" : ") + RCPtr<AtrFile>::DownCast(block)->GetPath();
}

ImagePlan PlanImage(const std::vector<RCPtr<CDBlock>>& atrlist, int num_lists,
                    const Settings& settings) {
    ImagePlan plan;
    if (num_lists > static_cast<int>(InfoSector::kMaxPartitionLists)) {
        plan.error = "too many partition lists: " + std::to_string(num_lists) + " (at most " +
                     std::to_string(InfoSector::kMaxPartitionLists) + ")";
        return plan;
    }
    // The driver stops before planning when no image is left.
    assert(num_lists >= 1);

    RCPtr<ConfigSector> configSector(new ConfigSector());
    RCPtr<InfoSector> infoSector(new InfoSector());
    RCPtr<PartListList> partListList(new PartListList(static_cast<uint32_t>(num_lists)));

    // One allocation for the whole plan: a growing vector would hold its old
    // and new storage at once, which for long file lists is most of the
    // program's peak memory.
    // Separators take no block: only the images are counted.
    size_t images = 0;
    for (const RCPtr<CDBlock>& block : atrlist) {
        images += block->IsSeparator() ? 0 : 1;
    }
    plan.blocks.reserve(4 + images);
    plan.partitionLists = new PartitionListArea(static_cast<uint32_t>(num_lists), images);
    int32_t curSector = 0;
    auto place = [&](const RCPtr<CDBlock>& block, PlannedBlock::Kind kind) {
        plan.blocks.push_back({block, kind, false});
        block->SetStartSector(curSector);
        curSector += static_cast<int32_t>(block->GetSectorCount());
    };
    place(configSector, PlannedBlock::kConfigSector);
    place(infoSector, PlannedBlock::kInfoSector);
    place(partListList, PlannedBlock::kPartListList);
    place(plan.partitionLists, PlannedBlock::kPartitionListArea);
    for (int k = 0; k < num_lists; ++k) {
        partListList->SetPartitionListSector(
            static_cast<uint32_t>(k),
            plan.partitionLists->GetListStartSector(static_cast<uint32_t>(k)));
    }
    infoSector->SetNumberOfPartitionLists(static_cast<uint32_t>(num_lists));
    infoSector->SetPartListListSector(partListList->GetStartSector());
    configSector->SetFirstPartitionListSector(plan.partitionLists->GetListStartSector(0));

    // Progress is reported after every step-th entry of the file list phase,
    // separators counted, so a short list gets no progress line at all.
    const size_t step = atrlist.size() / 20;
    // Where each image goes: the file list phase's rule, followed afresh
    // over the blocks it made.
    ListGrouping grouping;
    for (size_t i = 0; i < atrlist.size(); ++i) {
        if (atrlist[i]->IsSeparator()) {
            grouping.Break();
            continue;
        }
        assert(atrlist[i]->IsAtrFile());
        RCPtr<AtrFile> atrfile = RCPtr<AtrFile>::DownCast(atrlist[i]);
        assert(atrfile.IsNotNull());
        // Start sectors are stored in 24 bits; a larger layout cannot be
        // described, so it is refused before anything is written.
        if (curSector > kMaxStartSector) {
            plan.blocks.push_back({atrfile, PlannedBlock::kImage, false});
            plan.refusedSector = curSector;
            plan.error = std::string("image too large: ") + atrfile->GetPath() +
                         " would start at sector " + std::to_string(curSector) +
                         ", beyond the highest sector a partition entry holds (" +
                         std::to_string(kMaxStartSector) + ")";
            return plan;
        }
        place(atrfile, PlannedBlock::kImage);
        plan.blocks.back().progressAfter = step != 0 && i % step == step - 1;
        const int partNo = grouping.List();
        const int entryNo = grouping.Slot();
        plan.partitionLists->AddImage(static_cast<uint32_t>(partNo), atrfile);
        if (partNo == 0 && entryNo < ConfigSector::kDrives) {
            uint8_t entry[PartitionEntry::kSize];
            plan.partitionLists->GetEntryBytes(0, entryNo, entry);
            configSector->SetDrive(entryNo, entry);
        }
        grouping.AddImage();
    }
    // The check of the two results: the lists used here against the count
    // of the file list phase (num_lists).
    const int partNo = grouping.List();
    const int entryNo = grouping.Slot();
    if (entryNo == 0) {
        assert(partNo == num_lists);
    } else {
        // The check reports its text exactly as written here.
        // clang-format off
        assert(partNo+1 == num_lists);
        // clang-format on
    }

    plan.dataSectors = curSector;
    plan.fillSectors = FillSectors(curSector);
    plan.totalSectors = curSector + plan.fillSectors + kTrailerSectors;
    plan.fileNames = ImageFileNames(settings.imageName, settings.split, plan.totalSectors,
                                    settings.sectorsPerChunk);
    return plan;
}
