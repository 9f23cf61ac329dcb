// SPDX-License-Identifier: MIT
// ImagePlan: the plan of an image as a value. Planning lays out every block
// of the image, fills in the directory blocks and works out the fill and the
// chunk files, without writing or printing a byte; ImageRun writes the plan
// and Console prints it.
#pragma once

#include "blocks/PartitionEntry.h"
#include "blocks/PartitionListArea.h"
#include "core/CDBlock.h"

#include <cstdint>
#include <string>
#include <vector>

struct Settings;

// One block of the image in write order. It is kept small: a file list at
// the format's limit plans tens of thousands of blocks.
struct PlannedBlock {
    enum Kind : uint8_t { kConfigSector, kInfoSector, kPartListList, kPartitionListArea, kImage };
    RCPtr<CDBlock> block;
    Kind kind = kImage;
    // A progress line follows this image when it has been written.
    bool progressAfter = false;

    // Where the block starts: the block's own start sector, the one place
    // it is stored (see ImagePlan::refusedSector for a refused image).
    int32_t StartSector() const { return block->GetStartSector(); }

    // The verbose listing has one line for every block, and one for every
    // partition list of the partition lists' block. Each line is a sector
    // and a label after it: " : config sector", " : partition list 2",
    // " : " and an image's path, ...; made when printed, so that the plan
    // holds no second copy of every path.
    uint32_t ListingLines() const;
    int32_t ListingSector(uint32_t line) const;
    std::string Label(uint32_t line = 0) const;
};

struct ImagePlan {
    // Why the file list cannot be made into an image; empty when it can.
    // When the partition lists already do not fit, `blocks` stays empty; when
    // an image would start beyond the 24-bit sector fields, `blocks` ends with
    // that image, its start sector not assigned: refusedSector says where it
    // would start.
    std::string error;
    // The directory blocks (config sector, info sector, list of partition
    // lists, the partition lists), then every image, in image order.
    std::vector<PlannedBlock> blocks;
    RCPtr<PartitionListArea> partitionLists;
    int32_t refusedSector = 0;
    int32_t dataSectors = 0;  // config sector to the end of the last image
    int32_t fillSectors = 0;  // 0xFF sectors between the data and the trailer
    int32_t totalSectors = 0; // data, fill and the zero trailer
    // The files the image goes to: the image name, or one chunk name for
    // each chunk file when splitting.
    std::vector<std::string> fileNames;
};

// Every image ends in this many zero sectors, and has at least
// kMinImageSectors with them: the fill makes up the difference.
constexpr int32_t kTrailerSectors = 600;
constexpr int32_t kMinImageSectors = 1200;
// The data and fill end on a multiple of this many sectors, then on a CD
// sector (four 512-byte image sectors).
constexpr int32_t kFillMultiple = 225;
constexpr int32_t kImageSectorsPerCdSector = 4;
constexpr int32_t kMaxStartSector = PartitionEntry::kMaxStartSector; // 24-bit sector fields
// CD sectors (2048 bytes) of an 80-minute CD-R, the largest common blank,
// as media commonly report it: a larger image cannot be burned on one.
constexpr int64_t kCdrSectors = 359849;

// The planned image's length in CD sectors, and whether an 80-minute CD-R
// holds it.
inline int64_t CdSectors(const ImagePlan& plan) {
    return plan.totalSectors / kImageSectorsPerCdSector;
}
inline bool FitsOnCdr(const ImagePlan& plan) {
    return CdSectors(plan) <= kCdrSectors;
}

// The fill sectors after `dataSectors` of data: up to a multiple of 225
// sectors, then on to a CD sector boundary, and at least up to 600 sectors,
// so that even the smallest image has 1200 sectors with its trailer.
int32_t FillSectors(int32_t dataSectors);

// Lays out the blocks of the file list phase (images and separators, in file
// list order, at least one image) for num_lists partition lists. Sets the
// start sectors of every block and fills in the partition lists and directory
// sectors.
ImagePlan PlanImage(const std::vector<RCPtr<CDBlock>>& atrlist, int num_lists,
                    const Settings& settings);
