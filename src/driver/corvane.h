// SPDX-License-Identifier: MIT
// The driver: command line, file list phase, image phase and layout file.
#pragma once

#include "blocks/CDBlock.h"
#include "blocks/PartitionList.h"
#include "output/ImageWriter.h"

#include <string>
#include <vector>

struct Settings {
    bool verbose = false;
    bool split = false;
    bool stopOnLeftOut = false; // -e: no image unless every listed image is used
    bool layoutRequested = false;
    bool layoutFullPaths = false;
    std::string layoutFileName;
    std::string fileListName;
    std::string imageName;
    // Only tests change this, to exercise chunk files without gigabytes.
    int32_t sectorsPerChunk = ImageWriter::kSectorsPerChunk;
};

// Prints one line on standard output and flushes it at once.
void PrintLine(const std::string& line);

// Reads the file list, appending one AtrFile per valid image line and the
// shared Separator per "--" line; num_left_out, when given, receives the
// number of lines reported and left out. Returns true when the list cannot
// be opened.
bool ReadFileList(const char* fileListName, std::vector<RCPtr<CDBlock>>& atrlist, int& num_images,
                  int& num_lists, int* num_left_out = nullptr);

// Plans, writes and checks the image (ImagePlan.h) and writes the layout file
// when asked for;
// returns the exit status.
int BuildImage(std::vector<RCPtr<CDBlock>>& atrlist, int num_lists, const Settings& settings);

void WriteLayoutFile(std::vector<RCPtr<PartitionList>>& partitionLists, const char* fileName,
                     bool fullPaths);

// The whole program: banner, command line, both phases; returns the status.
int CorvaneMain(int argc, const char* const* argv);
