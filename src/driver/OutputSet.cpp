// SPDX-License-Identifier: MIT
// The outputs opened, checked, written and put in place (OutputSet.h).
#include "driver/OutputSet.h"

#include "core/ErrorObject.h"
#include "core/FilePath.h"
#include "driver/Console.h"
#include "driver/LayoutFile.h"
#include "output/ImageFiles.h"

#include <filesystem>
#include <system_error>
#include <utility>

namespace fs = std::filesystem;

OutputSet::OutputSet(const Settings& settings, const std::vector<std::string>& imageFiles,
                     RunInputs inputs)
    : fSettings(settings), fImageFiles(imageFiles), fInputs(std::move(inputs)) {}

bool OutputSet::Open() {
    const std::string& imageName = fSettings.imageName;
    if (imageName.empty() || FilePath(imageName).filename().empty()) {
        fCreateError = "error creating " + imageName;
        return false;
    }
    if (fSettings.split) {
        // Read before any placeholder or temporary can stand in its way.
        fEarlier = EarlierImage(imageName, fSettings.sectorsPerChunk);
    }

    std::vector<std::string> names = fImageFiles;
    if (fSettings.layoutRequested) {
        names.push_back(fSettings.layoutFileName);
    }
    // The rules on names, before any placeholder makes them exist.
    std::string refusal = RefusedNewName(names, fImageFiles.size());
    if (refusal.empty()) {
        refusal = RefusedListedName(names, fInputs.missing);
    }
    if (!refusal.empty()) {
        PrintLine(refusal);
        return false;
    }
    for (const std::string& name : fImageFiles) {
        fImages.emplace_back(new ReplacedFile(name));
        const ReplacedFile& file = *fImages.back();
        if (!file.IsOpen()) {
            fCreateError = "error creating " + name;
            fImages.clear();
            return false;
        }
        refusal = RefusedOpenOutput("image", file, fInputs, fImages);
        if (!refusal.empty()) {
            PrintLine(refusal);
            fImages.clear();
            return false;
        }
    }
    if (fSettings.layoutRequested) {
        std::unique_ptr<ReplacedFile> layout(new ReplacedFile(fSettings.layoutFileName));
        // One that cannot be opened is reported where it always was, after
        // the image.
        if (layout->IsOpen()) {
            refusal = RefusedOpenOutput("layout", *layout, fInputs, fImages);
            if (!refusal.empty()) {
                PrintLine(refusal);
                fImages.clear();
                return false;
            }
            fLayout = std::move(layout);
        }
    }
    return true;
}

RCPtr<ImageWriter> OutputSet::MakeWriter() {
    assert(!fImages.empty());
    RCPtr<ImageWriter> writer(
        new ImageWriter(std::move(fImages), fSettings.split, fSettings.sectorsPerChunk));
    fImages.clear();
    if (fLayout) {
        writer->AddOtherOutput(fLayout->GetIdentity());
    }
    return writer;
}

void OutputSet::WriteLayout(const PartitionListArea& partitionLists) {
    if (fSettings.layoutRequested) {
        fLayoutFailure = fLayout
                             ? WriteLayoutText(partitionLists, *fLayout, fSettings.layoutFullPaths)
                             : LayoutCreateError(fSettings.layoutFileName);
    }
}

bool OutputSet::PutInPlace(RCPtr<ImageWriter>& writer) {
    ReplacedFile::HeldSignals held;
    try {
        writer->Close();
    } catch (ErrorObject& error) {
        writer.Reset();
        PrintLine(error.GetMessage());
        return false;
    }
    writer.Reset();
    PrintLine("successfully created " + fSettings.imageName + (fSettings.split ? ".xxx" : ""));
    NoteOtherImage();
    // Before the layout file is in place, which a name of the chunks'
    // numbers may be.
    RemoveStaleChunks();
    if (fSettings.layoutRequested) {
        PrintLine("creating layout file " + fSettings.layoutFileName);
        if (fLayout && fLayoutFailure.empty() && !fLayout->Commit()) {
            fLayoutFailure = LayoutWriteError(fSettings.layoutFileName);
        }
        if (!fLayoutFailure.empty()) {
            if (fLayout) {
                fLayout->Discard();
            }
            PrintLine(fLayoutFailure);
        }
    }
    if (held.Pending() != 0) {
        PrintLine("interrupted after the new image was put in place");
    }
    return true;
}

void OutputSet::NoteOtherImage() const {
    const std::string& imageName = fSettings.imageName;
    const std::string other = fSettings.split ? imageName : ChunkName(imageName, 0);
    std::error_code ec;
    if (fs::exists(fs::symlink_status(FilePath(other), ec))) {
        const std::string first = fSettings.split ? fImageFiles.front() : imageName;
        const std::string firstChunk = fSettings.split ? first : other;
        // The two ways corvane-inspect is told: the first chunk's name for
        // the split image, --single for the plain file (it refuses to guess).
        PrintLine("both " + first + " and " + other +
                  " are on disk: tell corvane-inspect which one to check (" + firstChunk +
                  " for the split image, --single " + imageName + " for the plain one)");
    }
}

// A file named like a chunk after the last one written is removed only when
// the earlier image's own directory, read before the run, proves it one of
// that image's chunks (EarlierImage.h): its number is below the earlier
// chunk count, it is a regular file, not a link, of exactly the size that
// chunk had, and neither an input nor the layout file; and every chunk of
// the chain before it was proven too (or is gone). Every other file named
// like a chunk is kept and named (the volumes of a split archive, someone's
// notes, a chunk of an image that was never this one's), up to the highest
// chunk number.
void OutputSet::RemoveStaleChunks() const {
    if (!fSettings.split || fImageFiles.empty()) {
        return;
    }
    const int32_t written = static_cast<int32_t>(fImageFiles.size());
    bool chain = fEarlier.IsKnown();
    for (int32_t chunk = written; chunk <= kHighestChunkNumber; ++chunk) {
        const std::string name = ChunkName(fSettings.imageName, chunk);
        std::error_code ec;
        const fs::file_status status = fs::symlink_status(FilePath(name), ec);
        if (!fs::exists(status)) {
            // A chunk of the earlier chain that is gone already: the rest
            // of the chain is still proven by the directory.
            continue;
        }
        const FileIdentity identity = IdentityOfName(name);
        if (fLayout && IsSameFile(identity, fLayout->GetIdentity())) {
            chain = false;
            continue; // this run's own layout file, written after
        }
        bool proven = chain && chunk < fEarlier.Chunks() && fs::is_regular_file(status) &&
                      !IsInput(fInputs, identity);
        if (proven) {
            std::error_code sizeError;
            const uintmax_t size = fs::file_size(FilePath(name), sizeError);
            proven = !sizeError && static_cast<int64_t>(size) == fEarlier.ChunkBytes(chunk);
        }
        if (!proven) {
            PrintLine("kept " + name + ": not a chunk of an earlier image");
        } else if (fs::remove(FilePath(name), ec)) {
            PrintLine("removed stale chunk file " + name);
        } else {
            // Still a proven chunk: the ones after it go all the same.
            PrintLine("cannot remove stale chunk file " + name);
        }
        chain = chain && proven;
    }
}
