// SPDX-License-Identifier: MIT
// LayoutFile: the layout file's text (one table per partition list, with
// every slot's density, sector, length and names) and its checked writing.
#pragma once

#include "blocks/PartitionListArea.h"
#include "core/ReplacedFile.h"

// Writes the layout file into `layout`, opened already, and puts it in
// place; a failure is reported, and the image stands.
void WriteLayoutFile(const PartitionListArea& partitionLists, ReplacedFile& layout, bool fullPaths);
// The same for a layout file opened here, without the checks of the image
// phase (for a plan without an image).
void WriteLayoutFile(const PartitionListArea& partitionLists, const char* fileName, bool fullPaths);
