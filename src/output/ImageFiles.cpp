// SPDX-License-Identifier: MIT
// The image file or its chunk files (ImageFiles.h).
#include "output/ImageFiles.h"

#include <algorithm>
#include <cstdio>

// Divides an image's sectors into numbered chunks, giving each chunk's size and file name; the
// names are listed in chunk order, so entry n belongs to chunk n.
std::string ChunkName(const std::string& base, int number) {
    char suffix[16];
    std::snprintf(suffix, sizeof suffix, ".%03d", number);
    return base + suffix;
}

int64_t ChunkSectors(int64_t number, int64_t totalSectors, int32_t sectorsPerChunk) {
    const int64_t first = number * sectorsPerChunk;
    if (number < 0 || first >= totalSectors) {
        return 0;
    }
    // With 2097152 sectors per chunk, chunk 2 of a 5000000-sector image starts at 4194304 and
    // holds the remaining 805696.
    return std::min<int64_t>(totalSectors - first, sectorsPerChunk);
}

std::vector<std::string> ImageFileNames(const std::string& imageName, bool split,
                                        int32_t totalSectors, int32_t sectorsPerChunk) {
    if (!split) {
        return {imageName};
    }
    std::vector<std::string> names;
    const int64_t chunks = ChunkCount(totalSectors, sectorsPerChunk);
    for (int64_t n = 0; n < chunks; ++n) {
        names.push_back(ChunkName(imageName, static_cast<int>(n)));
    }
    return names;
}
