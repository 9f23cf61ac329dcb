// SPDX-License-Identifier: MIT
// Keeps a run from destroying what the user has, by deciding on the files
// that are actually open. Before the first byte is written, every output
// (the image file or each chunk file, then the layout file) is opened as a
// ReplacedFile: an existing file without being changed, a missing one
// created empty as a placeholder. Its identity, from that open handle, is
// compared with every input's (the file list, every line of it that names
// an existing file, accepted or not), with standard input's, output's and
// error's, and with every output opened before it. So /dev/fd/N, a link, a
// hard link, a bind mount or another letter case on a file system that
// ignores case all count as the one file they are. A character device (the
// null device) is exempt. A clash is refused with one line, and then every
// placeholder goes again and nothing has changed.
//
// Two rules stay on names, where no open file exists to compare. Two
// outputs that do not exist yet and whose names (with their links followed)
// differ only in the case of A to Z are refused on every platform, since
// the image is meant to be used where case is ignored (Windows, macOS), and
// a file system that keeps case apart would otherwise let them pass. And an
// output that a line of the list names, by the same rule, while no file of
// that name exists, is refused: the list's next run would read the image
// as that line's ATR.
//
// After a successful split image it removes the chunk files of an earlier,
// longer image of the same name, only when that image's own directory,
// read before the run, proves them its chunks (EarlierImage.h).
#pragma once

#include "core/CDBlock.h"
#include "core/FileIdentity.h"
#include "core/FileListReader.h"
#include "core/ReplacedFile.h"
#include "driver/EarlierImage.h"

#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

struct Settings;

class OutputGuard {
public:
    // The inputs are the file list, every image of atrlist (by the identity
    // taken when it was checked) and `otherInputs` (the file list and the
    // lines left out that name an existing file). imageFiles are the files
    // the image goes to (the image name, or every chunk name when
    // splitting). missingNames are the lines left out that name no file.
    // Nothing is opened here. atrlist must outlive the guard: the images
    // are looked up in it, not copied.
    OutputGuard(const std::vector<RCPtr<CDBlock>>& atrlist, const Settings& settings,
                const std::vector<std::string>& imageFiles,
                const std::vector<FileIdentity>& otherInputs,
                const std::vector<ListedName>& missingNames = {});

    // Before writing: opens every output. False when an output is an input,
    // a standard stream or another output (one line printed), or when an
    // image file cannot be opened (CreateError() says so, not printed yet).
    // A layout file that cannot be opened is no failure here: LayoutFile()
    // is null then.
    bool OpenOutputs();
    // "error creating NAME" for the image file that could not be opened.
    const std::string& CreateError() const { return fCreateError; }

    // The image files, opened, in order.
    std::vector<ReplacedFile*> ImageFiles() const;
    // The layout file, opened; null when none was asked for or it cannot be
    // opened.
    ReplacedFile* LayoutFile() const;

    // After a successful image: one line for each other file that a later
    // corvane-inspect run could take for this image (a plain image beside
    // chunk files, or chunk files beside a plain image).
    void NoteOtherImage() const;

    // After a successful split image: removes the files named like the
    // chunks after the last one written that the earlier image of this
    // name proves its chunks (see the .cpp), one line for each, and names
    // every other file named like a chunk beyond the last one written:
    // "kept X: not a chunk of an earlier image".
    void RemoveStaleChunks() const;

private:
    bool IsInput(const FileIdentity& identity) const;
    // Prints the refusal when an output has the name of a line left out
    // that names no file, and returns true then.
    bool RefusesListedName(const std::vector<std::string>& names) const;
    // Prints the refusal for `file` (an "image" or "layout" file) and returns
    // true when it may not be written: an input, a standard stream, or one
    // of the outputs opened before it.
    bool Refuses(const char* what, const ReplacedFile& file) const;

    std::vector<std::string> fImageFiles;
    std::string fImageName;
    bool fSplit;
    bool fLayoutRequested;
    std::string fLayoutFileName;
    int32_t fSectorsPerChunk;
    // The images' identities are those their blocks hold, from the check:
    // the guard compares its few outputs with every one of them in turn and
    // keeps no second copy of tens of thousands of identities.
    const std::vector<RCPtr<CDBlock>>& fAtrList;
    std::vector<FileIdentity> fOtherInputs;              // the file list, lines left out
    std::vector<ListedName> fMissingNames;               // lines left out that name no file
    FileIdentity fStandard[3];                           // standard input, output and error
    std::vector<std::unique_ptr<ReplacedFile>> fOutputs; // images, then the layout file
    bool fLayoutOpen = false;
    EarlierImage fEarlier; // the split image under this name before the run
    std::string fCreateError;
};
