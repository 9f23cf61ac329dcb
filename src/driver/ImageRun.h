// SPDX-License-Identifier: MIT
// ImageRun: the image phase from a checked file list to a finished image:
// plan, print the plan, open and check the outputs, write, report, and the
// layout file last.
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
// trailer, then closes the file and puts it in place (ImageWriter::Close).
// True when the writer stands exactly at the planned end; otherwise the two
// mismatch lines are printed. Throws the ErrorObject of a failed create,
// read or write.
bool WriteImage(const ImagePlan& plan, RCPtr<ImageWriter>& iwr);
