// SPDX-License-Identifier: MIT
// LayoutFile: the layout file's text (one table per partition list, with
// every slot's density, sector, length and names) and its checked writing,
// and the slot and entry names it shows.
#pragma once

#include "blocks/AtrFile.h"
#include "blocks/PartitionListArea.h"
#include "core/ReplacedFile.h"

#include <string>

// A slot of a partition list (0 to 95) by its layout name: a digit from 1
// and a letter from A to P, sixteen slots to a digit ("1A" ... "6P").
std::string SlotName(int slot);
// An image's entry name as text: its short name up to the first zero byte
// (the layout file pads it with blanks to ten characters).
std::string EntryName(const AtrFile& atr);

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
