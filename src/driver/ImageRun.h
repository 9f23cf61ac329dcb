// SPDX-License-Identifier: MIT
// ImageRun: the image phase from a checked file list to a finished image:
// plan, print the plan, open and check the outputs, write the image and then
// the layout file beside their names, put both in place together, report.
#pragma once

#include "core/CDBlock.h"
#include "core/FileIdentity.h"
#include "core/FileListReader.h"
#include "driver/ImagePlan.h"
#include "driver/Settings.h"
#include "output/ImageWriter.h"

#include <vector>

// Plans, writes and checks the image and writes the layout file when asked
// for; returns the exit status. otherInputs are inputs besides the images
// of atrlist that no output may be (ReadFileList's `inputs`), missingNames
// the names of lines left out that name no file (its `missing`), which no
// output may have either.
int BuildImage(std::vector<RCPtr<CDBlock>>& atrlist, int num_lists, const Settings& settings,
               const std::vector<FileIdentity>& otherInputs = {},
               const std::vector<ListedName>& missingNames = {});

// Writes a plan without error through the writer: every block, the fill, the
// trailer, then closes the file and puts it in place (ImageWriter::Close);
// without `putInPlace` only closes it (ImageWriter::End), and the caller
// closes the writer for the renames.
// True when the writer stands exactly at the planned end; otherwise the two
// mismatch lines are printed. Throws the ErrorObject of a failed create,
// read or write.
bool WriteImage(const ImagePlan& plan, RCPtr<ImageWriter>& iwr, bool putInPlace = true);
