// SPDX-License-Identifier: MIT
// Settings: the options of one run, as the command line sets them; every
// later step reads them and none changes them.
#pragma once

#include "output/ImageFiles.h"

#include <cstdint>
#include <string>

struct Settings {
    bool verbose = false;
    bool split = false;
    bool stopOnLeftOut = false; // -e: no image unless every listed image is used
    bool layoutRequested = false;
    bool layoutFullPaths = false;
    std::string layoutFileName;
    std::string fileListName;
    std::string imageName;
    // Test seam: only tests change this, to exercise chunk files without
    // gigabytes.
    int32_t sectorsPerChunk = kSectorsPerChunk;
};
