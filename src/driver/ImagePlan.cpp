// SPDX-License-Identifier: MIT
#include "driver/ImagePlan.h"

#include "blocks/AtrFile.h"
#include "blocks/ConfigSector.h"
#include "blocks/InfoSector.h"
#include "blocks/PartListList.h"
#include "blocks/PartitionList.h"
#include "driver/corvane.h"

#include <cstdio>

namespace {

// How many blocks beyond the one being written are read ahead.
constexpr size_t kReadAheadImages = 4;

// Sector number right-aligned in eight places, then the label.
void PrintListingLine(int32_t sector, const std::string& label) {
    char number[16];
    std::snprintf(number, sizeof number, "%8d", static_cast<int>(sector));
    PrintLine(number + label);
}

// Fill sectors after dataSectors: up to a multiple of 225 sectors, then on to
// a CD sector boundary (four image sectors), and at least up to 600 sectors,
// so that even the smallest image has 1200 sectors with its trailer.
int32_t FillSectors(int32_t dataSectors) {
    int32_t fill = 0;
    if (dataSectors % 225 != 0) {
        fill = 225 - dataSectors % 225;
    }
    int32_t r = (dataSectors + fill) % 4;
    if (r != 0) {
        fill += 4 - r;
    }
    if (dataSectors + fill + kTrailerSectors <= 1199) {
        fill = 600 - dataSectors;
    }
    return fill;
}

} // namespace

uint32_t PlannedBlock::ListingLines() const {
    return kind == kPartitionLists ? RCPtr<PartitionLists>::DownCast(block)->GetNumberOfLists() : 1;
}

int32_t PlannedBlock::ListingSector(uint32_t line) const {
    return kind == kPartitionLists
               ? RCPtr<PartitionLists>::DownCast(block)->GetListStartSector(line)
               : startSector;
}

std::string PlannedBlock::Label(uint32_t line) const {
    switch (kind) {
    case kConfigSector:
        return " : config sector";
    case kInfoSector:
        return " : info sector";
    case kPartListList:
        return " : list of partition lists";
    case kPartitionLists:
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
    plan.partitionLists = new PartitionLists(static_cast<uint32_t>(num_lists), images);
    int32_t curSector = 0;
    auto place = [&](const RCPtr<CDBlock>& block, PlannedBlock::Kind kind) {
        plan.blocks.push_back({block, curSector, kind, false});
        block->SetStartSector(curSector);
        curSector += static_cast<int32_t>(block->GetSectorCount());
    };
    place(configSector, PlannedBlock::kConfigSector);
    place(infoSector, PlannedBlock::kInfoSector);
    place(partListList, PlannedBlock::kPartListList);
    place(plan.partitionLists, PlannedBlock::kPartitionLists);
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
    int partNo = 0;
    int entryNo = 0;
    for (size_t i = 0; i < atrlist.size(); ++i) {
        if (atrlist[i]->IsSeparator()) {
            if (entryNo != 0) {
                entryNo = 0;
                ++partNo;
            }
            continue;
        }
        assert(atrlist[i]->IsAtrFile());
        RCPtr<AtrFile> atrfile = RCPtr<AtrFile>::DownCast(atrlist[i]);
        assert(atrfile.IsNotNull());
        // Start sectors are stored in 24 bits; a larger layout cannot be
        // described, so it is refused before anything is written.
        if (curSector > kMaxStartSector) {
            plan.blocks.push_back({atrfile, curSector, PlannedBlock::kImage, false});
            plan.error = std::string("image too large: ") + atrfile->GetPath() +
                         " would start at sector " + std::to_string(curSector) +
                         ", beyond the highest sector a partition entry holds (" +
                         std::to_string(kMaxStartSector) + ")";
            return plan;
        }
        place(atrfile, PlannedBlock::kImage);
        plan.blocks.back().progressAfter = step != 0 && i % step == step - 1;
        plan.partitionLists->AddImage(static_cast<uint32_t>(partNo), atrfile);
        if (partNo == 0 && entryNo < ConfigSector::kDrives) {
            uint8_t entry[PartitionList::kEntrySize];
            plan.partitionLists->GetEntryBytes(0, entryNo, entry);
            configSector->SetDrive(entryNo, entry);
        }
        if (++entryNo == PartitionList::kSlots) {
            entryNo = 0;
            ++partNo;
        }
    }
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
    for (int32_t sector = 0; sector < plan.totalSectors;
         sector += settings.split ? settings.sectorsPerChunk : plan.totalSectors) {
        plan.fileNames.push_back(ImageWriter::FileNameForSector(settings.imageName, settings.split,
                                                                sector, settings.sectorsPerChunk));
    }
    return plan;
}

void PrintPlan(const ImagePlan& plan, bool verbose) {
    if (plan.blocks.empty()) {
        PrintLine(plan.error);
        return;
    }
    if (verbose) {
        PrintLine("");
    }
    PrintLine("calculating image layout");
    if (verbose) {
        for (const PlannedBlock& planned : plan.blocks) {
            for (uint32_t line = 0; line < planned.ListingLines(); ++line) {
                PrintListingLine(planned.ListingSector(line), planned.Label(line));
            }
        }
    }
    if (!plan.error.empty()) {
        PrintLine(plan.error);
        return;
    }
    if (verbose) {
        PrintListingLine(plan.dataSectors, "   total data sectors");
        PrintLine(std::to_string(plan.fillSectors + kTrailerSectors) +
                  " padding sectors will be appended");
        PrintLine("");
    }
    // The size in MiB (2048 sectors) rounded to the nearest, halves up:
    // 1624 is the 600 trailer sectors and half a MiB.
    PrintLine("total image size is " +
              std::to_string((plan.dataSectors + plan.fillSectors + 1624) / 2048) + "MB (" +
              std::to_string(plan.totalSectors / 4) + " CD sectors)");
    // An 80-minute CD-R, the largest common blank, holds 359,849 CD sectors
    // as media commonly report it; a larger image cannot be burned on one.
    const int64_t cdSectors = plan.totalSectors / 4;
    if (cdSectors > kCdrSectors) {
        PrintLine("the image does not fit on an 80-minute CD-R: it has " +
                  std::to_string(cdSectors) + " CD sectors (" + std::to_string(cdSectors * 2048) +
                  " bytes), the disc " + std::to_string(kCdrSectors) + " (" +
                  std::to_string(kCdrSectors * 2048) + " bytes), and burning adds some more");
    }
}

bool WriteImage(const ImagePlan& plan, RCPtr<ImageWriter>& iwr) {
    assert(plan.error.empty());
    const int32_t dataAndFill = plan.dataSectors + plan.fillSectors;
    iwr->SetPlannedSectors(plan.totalSectors);
    size_t readAhead = 0; // the next block to be read ahead
    for (size_t i = 0; i < plan.blocks.size(); ++i) {
        const PlannedBlock& planned = plan.blocks[i];
        // While one image is copied, the system reads the next ones in.
        for (; readAhead < plan.blocks.size() && readAhead <= i + kReadAheadImages; ++readAhead) {
            if (plan.blocks[readAhead].block->IsAtrFile()) {
                RCPtr<AtrFile>::DownCast(plan.blocks[readAhead].block)->ReadAhead();
            }
        }
        // Write itself stops at a block that the writer does not stand at.
        planned.block->Write(iwr);
        if (planned.progressAfter) {
            PrintLine(
                "finished : " +
                std::to_string(static_cast<int64_t>(iwr->GetCurrentSector()) * 100 / dataAndFill) +
                "%");
        }
    }
    for (int32_t k = 0; k < plan.fillSectors; ++k) {
        iwr->WriteSector(nullptr);
    }
    uint8_t zeroSector[ImageWriter::kSectorSize] = {};
    for (int32_t k = 0; k < kTrailerSectors; ++k) {
        iwr->WriteSector(zeroSector);
    }
    // An image that does not end where planned is never put in place.
    if (iwr->GetCurrentSector() != plan.totalSectors) {
        PrintLine("current sector mismatch: is " + std::to_string(iwr->GetCurrentSector()) +
                  " should be " + std::to_string(plan.totalSectors));
        PrintLine(std::string("is at sector start: ") + (iwr->IsAtSectorStart() ? "yes" : "no"));
        return false;
    }
    assert(iwr->IsAtSectorStart());
    // Only a checked close proves that the last bytes reached the disk; then
    // the image replaces what was under its name.
    iwr->Close();
    return true;
}
