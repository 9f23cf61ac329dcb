// SPDX-License-Identifier: MIT
// The image phase in two steps. Planning lays out every block of the image,
// fills in the directory blocks and works out the fill and the chunk files,
// without writing a byte; writing then puts the planned blocks through the
// image writer in exactly that order and checks that it ends where the plan
// says. The verbose listing and the size line are printed from the plan.
#pragma once

#include "blocks/PartitionLists.h"
#include "core/CDBlock.h"
#include "output/ImageWriter.h"

#include <cstdint>
#include <string>
#include <vector>

struct Settings;

// One block of the image in write order. It is kept small: a file list at
// the format's limit plans tens of thousands of blocks.
struct PlannedBlock {
    enum Kind : uint8_t { kConfigSector, kInfoSector, kPartListList, kPartitionLists, kImage };
    RCPtr<CDBlock> block;
    int32_t startSector = 0;
    Kind kind = kImage;
    // A progress line follows this image when it has been written.
    bool progressAfter = false;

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
    // that image (its start sector is not assigned).
    std::string error;
    // The directory blocks (config sector, info sector, list of partition
    // lists, the partition lists), then every image, in image order.
    std::vector<PlannedBlock> blocks;
    RCPtr<PartitionLists> partitionLists;
    int32_t dataSectors = 0;  // config sector to the end of the last image
    int32_t fillSectors = 0;  // 0xFF sectors between the data and the trailer
    int32_t totalSectors = 0; // data, fill and the zero trailer
    // The files the image goes to: the image name, or one chunk name for
    // each chunk file when splitting.
    std::vector<std::string> fileNames;
};

constexpr int32_t kTrailerSectors = 600;
constexpr int32_t kMaxStartSector = 0xFFFFFF; // 24-bit sector fields
// CD sectors (2048 bytes) of an 80-minute CD-R, as media commonly report it.
constexpr int64_t kCdrSectors = 359849;

// Lays out the blocks of the file list phase (images and separators, in file
// list order, at least one image) for num_lists partition lists. Sets the
// start sectors of every block and fills in the partition lists and directory
// sectors.
ImagePlan PlanImage(const std::vector<RCPtr<CDBlock>>& atrlist, int num_lists,
                    const Settings& settings);

// "calculating image layout", the listing (when verbose), the size line and,
// for an image larger than an 80-minute CD-R, a line that says so; or the
// plan's error.
void PrintPlan(const ImagePlan& plan, bool verbose);

// Writes a plan without error through the writer: every block, the fill, the
// trailer, then closes the file and puts it in place (ImageWriter::Close).
// True when the writer stands exactly at the
// planned end; otherwise the two mismatch lines are printed. Throws the
// ErrorObject of a failed create, read or write.
bool WriteImage(const ImagePlan& plan, RCPtr<ImageWriter>& iwr);
