// SPDX-License-Identifier: MIT
// The driver: command line, file list phase, image phase and layout file.
#pragma once

#include "blocks/PartitionList.h"
#include "blocks/PartitionLists.h"
#include "core/CDBlock.h"
#include "core/FileIdentity.h"
#include "core/ReplacedFile.h"
#include "output/ImageWriter.h"

#include <functional>
#include <istream>
#include <string>
#include <vector>

class FileReadAhead;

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
// number of lines reported and left out, and `inputs` the identities of the
// file list and of every line left out that names an existing file. Returns
// true when the list cannot be opened (or is a directory).
bool ReadFileList(const char* fileListName, std::vector<RCPtr<CDBlock>>& atrlist, int& num_images,
                  int& num_lists, int* num_left_out = nullptr,
                  std::vector<FileIdentity>* inputs = nullptr);

// Makes the block of one image line, or returns null and sets `error` to
// the reason when the image is unusable. ReadFileList above makes an
// AtrFile and hands on the message of the ErrorObject it throws.
using ImageOpener = std::function<RCPtr<CDBlock>(const std::string& path, std::string& error)>;

// The same reading from a stream of bytes (a file list opened in binary
// mode, or one held in memory), with images made by openImage. Returns the
// number of lines reported and left out. With readAhead, the lines are read
// some way ahead and their images checked by its helpers (with the checks it
// was made with, which should be openImage's); the results are taken in list
// order, so nothing changes but the time.
int ReadFileList(std::istream& list, std::vector<RCPtr<CDBlock>>& atrlist, int& num_images,
                 int& num_lists, const ImageOpener& openImage, FileReadAhead* readAhead = nullptr);

// Plans, writes and checks the image (ImagePlan.h) and writes the layout file
// when asked for; returns the exit status. otherInputs are inputs besides
// the images of atrlist that no output may be (ReadFileList's `inputs`).
int BuildImage(std::vector<RCPtr<CDBlock>>& atrlist, int num_lists, const Settings& settings,
               const std::vector<FileIdentity>& otherInputs = {});

// Writes the layout file into `layout`, opened already, and puts it in
// place; a failure is reported, and the image stands.
void WriteLayoutFile(const PartitionLists& partitionLists, ReplacedFile& layout, bool fullPaths);
// The same for a layout file opened here, without the checks of the image
// phase (for a plan without an image).
void WriteLayoutFile(const PartitionLists& partitionLists, const char* fileName, bool fullPaths);

// The whole program: banner, command line, both phases; returns the status.
int CorvaneMain(int argc, const char* const* argv);
