// SPDX-License-Identifier: MIT
// The rules that keep a run from destroying what the user has: which output
// may not be written because it is something the run reads or writes
// besides. Each rule is a plain function that returns the line refusing the
// output, empty when the output may be written; OutputSet applies them as it
// opens the outputs, before the first byte.
//
// The rules on open files compare identities, taken from the open handles:
// an output that existed before is refused when it is an input (the file
// list, every line of it that names an existing file, accepted or not), a
// standard stream, or an output opened before it. So /dev/fd/N, a link, a
// hard link, a bind mount or another letter case on a file system that
// ignores case all count as the one file they are. A character device (the
// null device) is exempt; a file made just now (a placeholder) is no file of
// this run's.
//
// Two rules stay on names, where no open file exists to compare. Two
// outputs that do not exist yet and whose names (with their links followed)
// differ only in the case of A to Z are refused on every platform, since
// the image is meant to be used where case is ignored (Windows, macOS), and
// a file system that keeps case apart would otherwise let them pass. And an
// output that a line of the list names, by the same rule, while no file of
// that name exists, is refused: the list's next run would read the image
// as that line's ATR.
#pragma once

#include "core/CDBlock.h"
#include "core/FileIdentity.h"
#include "core/FileListReader.h"
#include "core/RCPtr.h"
#include "core/ReplacedFile.h"

#include <memory>
#include <string>
#include <vector>

// What a run reads, which no output may be.
struct RunInputs {
    // Nothing read: no image, no list (a writer's tests).
    RunInputs();
    // The images of atrlist (by the identity taken when each was checked),
    // `others` (the file list and the lines left out that name an existing
    // file) and `missing` (the lines left out that name no file). atrlist
    // must outlive this: the images are looked up in it, not copied, since
    // a list at the format's limit holds tens of thousands of them.
    RunInputs(const std::vector<RCPtr<CDBlock>>& atrlist, std::vector<FileIdentity> others,
              std::vector<ListedName> missing);

    const std::vector<RCPtr<CDBlock>>* images;
    std::vector<FileIdentity> others;
    std::vector<ListedName> missing;
    FileIdentity standard[3]; // standard input, output and error
};

// Whether `identity` is one of the inputs (never when it is unknown).
bool IsInput(const RunInputs& inputs, const FileIdentity& identity);

// Before any output is opened, on names: the line refusing output `i` of
// `names` (images first, then the layout file when there is one) when it
// and an output before it do not exist yet and are one file where case is
// ignored; empty when none is refused.
std::string RefusedNewName(const std::vector<std::string>& names, size_t imageFiles);

// Before any output is opened, on names: the line refusing the first output
// that a line of the list left out names while no file of that name exists.
std::string RefusedListedName(const std::vector<std::string>& names,
                              const std::vector<ListedName>& missing);

// Once `file` (an "image" or "layout" file) is open: the line refusing it
// when it is an input, a standard stream, or one of the outputs `before` it.
std::string RefusedOpenOutput(const char* what, const ReplacedFile& file, const RunInputs& inputs,
                              const std::vector<std::unique_ptr<ReplacedFile>>& before);
