// SPDX-License-Identifier: MIT
// LayoutFile: the layout file's text (one table per partition list, with
// every slot's density, sector, length and names) and its checked writing.
#pragma once

#include "blocks/PartitionListArea.h"
#include "core/ReplacedFile.h"

#include <string>

// Writes the layout file's text into `layout`, opened already, beside its
// name and flushed to the disk, but not yet in place (the caller commits it
// with the image); returns the line that reports a failure, empty when the
// text was written.
std::string WriteLayoutText(const PartitionListArea& partitionLists, ReplacedFile& layout,
                            bool fullPaths);
// The lines that report a layout file that could not be created, and one
// that could not be written or put in place.
std::string LayoutCreateError(const std::string& fileName);
std::string LayoutWriteError(const std::string& fileName);
// Writes the layout file opened here and puts it in place, without the
// checks of the image phase (for a plan without an image); a failure is
// printed.
void WriteLayoutFile(const PartitionListArea& partitionLists, const char* fileName, bool fullPaths);
