// SPDX-License-Identifier: MIT
// What a split image written earlier under the same name was, as its own
// first chunk tells it: a file named like a chunk is only taken for one of
// that image's chunks when the image's directory says that the chunk
// existed and how long it was.
//
// The directory is read before this run writes anything: the info sector
// (sector 1) begins with this tool's text and gives the number of partition
// lists and where their list lies; that list gives where the last partition
// list lies; the last used slot of that list is the last image of the image
// (images are placed in list order, and no list is empty). Its start and
// length give where the data end, and the fill rule and the 600-sector
// trailer the whole image's size, so the number of chunks and the size of
// each: every chunk holds the same number of sectors but the last. Sector 0
// must carry the device's signature and chunk 000 must be exactly as long
// as that size says; any other answer, a missing or unreadable file, slots
// that do not follow one another, means the earlier image is not known, and
// nothing is taken for its chunk.
#pragma once

#include <cstdint>
#include <string>

class EarlierImage {
public:
    // Nothing known.
    EarlierImage() = default;
    // Reads the directory of the image whose chunks are named after
    // `imageName` (NAME.000, NAME.001, ...), each of `sectorsPerChunk`
    // sectors but the last.
    EarlierImage(const std::string& imageName, int32_t sectorsPerChunk);

    bool IsKnown() const { return fTotalSectors > 0; }
    // The chunks the earlier image had (0 when it is not known).
    int32_t Chunks() const;
    // The size in bytes that chunk `chunk` had (0 beyond the last).
    int64_t ChunkBytes(int32_t chunk) const;

private:
    int32_t fSectorsPerChunk = 0;
    int64_t fTotalSectors = 0;
};
