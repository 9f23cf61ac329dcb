// SPDX-License-Identifier: MIT
// OutputSet: the one path of a run's output files, from opening them to
// putting them in place. Before the first byte is written, every output
// (the image file or each chunk file, then the layout file) is opened as a
// ReplacedFile: an existing file without being changed, a missing one
// created empty as a placeholder, and checked against the run's inputs and
// the other outputs (OutputClash.h); a clash is refused with one line, and
// then every placeholder goes again and nothing has changed. The image's
// files are then handed to the writer, the layout file's text is written
// beside its name, and the commit puts the image, then the layout file, in
// place with the signals held; after a split image it removes the chunk
// files of an earlier, longer image of the same name, only when that
// image's own directory, read before the run, proves them its chunks
// (EarlierImage.h).
#pragma once

#include "blocks/PartitionListArea.h"
#include "core/ReplacedFile.h"
#include "driver/EarlierImage.h"
#include "driver/OutputClash.h"
#include "driver/Settings.h"
#include "output/ImageWriter.h"

#include <memory>
#include <string>
#include <vector>

class OutputSet {
public:
    // The outputs of `settings` (the image and, when asked for, the layout
    // file); imageFiles are the files the image goes to (ImageFileNames).
    // Nothing is opened here. The inputs are what no output may be; their
    // atrlist must outlive the set.
    OutputSet(const Settings& settings, const std::vector<std::string>& imageFiles,
              RunInputs inputs = RunInputs());

    // Before writing: opens every output. False when an output is an input,
    // a standard stream or another output (one line printed), or when an
    // image file cannot be opened (CreateError() says so, not printed yet).
    // A layout file that cannot be opened is no failure here: LayoutFile()
    // is null then.
    bool Open();
    // "error creating NAME" for the image file that could not be opened.
    const std::string& CreateError() const { return fCreateError; }

    // After Open: the writer into the image's files, which it takes (once);
    // the layout file is one of its outputs that no input may be copied
    // from.
    RCPtr<ImageWriter> MakeWriter();
    // The layout file, opened; null when none was asked for or it cannot be
    // opened.
    ReplacedFile* LayoutFile() const { return fLayout.get(); }

    // Writes the layout file's text beside its name, before anything is put
    // in place; a failure is kept for the commit to report.
    void WriteLayout(const PartitionListArea& partitionLists);

    // The commit, once the writer stands at the image's end: the image's
    // renames, the stale chunks' removal and the layout file's rename, with
    // SIGINT, SIGTERM and SIGHUP held. One that arrives meanwhile ends the
    // run after it, by that signal, once a line has said what is on disk.
    // False (the failure printed) when the image could not be put in place;
    // `writer` is released either way.
    bool PutInPlace(RCPtr<ImageWriter>& writer);

private:
    // One line for each other file that a later corvane-inspect run could
    // take for this image (a plain image beside chunk files, or chunk files
    // beside a plain image).
    void NoteOtherImage() const;
    // Removes the files named like the chunks after the last one written
    // that the earlier image of this name proves its chunks (see the .cpp),
    // one line for each, and names every other file named like a chunk
    // beyond the last one written: "kept X: not a chunk of an earlier
    // image".
    void RemoveStaleChunks() const;

    Settings fSettings;
    std::vector<std::string> fImageFiles;
    RunInputs fInputs;
    // The images' files until the writer takes them.
    std::vector<std::unique_ptr<ReplacedFile>> fImages;
    std::unique_ptr<ReplacedFile> fLayout;
    std::string fLayoutFailure; // the line a layout file that failed ends with
    EarlierImage fEarlier;      // the split image under this name before the run
    std::string fCreateError;
};
