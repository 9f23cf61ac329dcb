// SPDX-License-Identifier: MIT
// The program: the command line and the file list phase, which hands the
// checked images on to the image phase (ImageRun.h).
#pragma once

#include "core/CDBlock.h"
#include "core/FileIdentity.h"
#include "core/FileListReader.h"

#include <functional>
#include <istream>
#include <string>
#include <vector>

class CheckAhead;

// Is told of every image line that is left out, in list order, with the
// reason its report gives: the report is the line's text, " : " and the
// reason.
using LeftOutLine =
    std::function<void(const FileListReader::Line& line, const std::string& reason)>;

// Reads the file list, appending one AtrFile per valid image line and the
// shared Separator per "--" line; num_left_out, when given, receives the
// number of lines reported and left out, and `inputs` the identities of the
// file list and of every line left out that names an existing file (also
// one that the list reader refuses, too long or not valid UTF-16), and
// `missing` the names of the lines left out that name no existing file. A
// folder stands for the list that its ATR files make (FolderList.h), printed
// first with showFolderList. Every line left out is reported on standard
// output, or, when leftOutLine is given, handed to it instead. Returns true when the list cannot be
// opened (or a folder of it read).
bool ReadFileList(const char* fileListName, std::vector<RCPtr<CDBlock>>& atrlist, int& num_images,
                  int& num_lists, int* num_left_out = nullptr,
                  std::vector<FileIdentity>* inputs = nullptr,
                  std::vector<ListedName>* missing = nullptr, bool showFolderList = false,
                  const LeftOutLine& leftOutLine = nullptr);

// Makes the block of one image line, or returns null and sets `error` to
// the reason when the image is unusable. ReadFileList above makes an
// AtrFile and hands on the message of the ErrorObject it throws.
using ImageOpener = std::function<RCPtr<CDBlock>(const std::string& path, std::string& error)>;

// The same reading from a stream of bytes (a file list opened in binary
// mode, or one held in memory), with images made by openImage. Returns the
// number of lines left out: each is reported on standard output, or handed
// to leftOutLine instead when one is given. With checkAhead, the lines are
// read some way ahead and their images checked by its helpers (with the
// checks it was made with, which should be openImage's); the results are
// taken in list order, so nothing changes but the time. With listName, a
// list that is an ATR image is said to be one, under that name, before its
// lines.
int CheckListLines(std::istream& list, std::vector<RCPtr<CDBlock>>& atrlist, int& num_images,
                   int& num_lists, const ImageOpener& openImage, CheckAhead* checkAhead = nullptr,
                   const LeftOutLine& leftOutLine = nullptr, const char* listName = nullptr);

// The whole program: banner, command line, both phases; returns the status.
int CorvaneMain(int argc, const char* const* argv);
