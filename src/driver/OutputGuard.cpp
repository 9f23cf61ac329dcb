// SPDX-License-Identifier: MIT
// The outputs opened and checked against inputs and each other (OutputGuard.h).
#include "driver/OutputGuard.h"

#include "blocks/AtrFile.h"
#include "blocks/InfoSector.h"
#include "core/ErrorObject.h"
#include "core/FilePath.h"
#include "core/InputFile.h"
#include "driver/Console.h"
#include "driver/Settings.h"

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <system_error>

namespace {

namespace fs = std::filesystem;

// Letters A to Z in lower case, anything else as it is.
std::string FoldCase(std::string text) {
    for (char& c : text) {
        if (c >= 'A' && c <= 'Z') {
            c = static_cast<char>(c - 'A' + 'a');
        }
    }
    return text;
}

// The file a name would create, case-folded; empty when that file exists
// already (its identity decides then).
std::string NewFileKey(const std::string& name) {
    fs::path path = FilePath(FollowLinks(name));
    std::error_code ec;
    if (fs::exists(fs::symlink_status(path, ec))) {
        return "";
    }
    return (path.parent_path() / FilePath(FoldCase(path.filename().u8string()))).u8string();
}

const char* const kStandardNames[3] = {"standard input", "standard output", "standard error"};

} // namespace

OutputGuard::OutputGuard(const std::vector<RCPtr<CDBlock>>& atrlist, const Settings& settings,
                         const std::vector<std::string>& imageFiles,
                         const std::vector<FileIdentity>& otherInputs)
    : fImageFiles(imageFiles), fImageName(settings.imageName), fSplit(settings.split),
      fLayoutRequested(settings.layoutRequested), fLayoutFileName(settings.layoutFileName),
      fChunkBytes(static_cast<int64_t>(settings.sectorsPerChunk) * ImageWriter::kSectorSize),
      fAtrList(atrlist), fOtherInputs(otherInputs) {
    for (int fd = 0; fd < 3; ++fd) {
        fStandard[fd] = IdentityOfDescriptor(fd);
    }
}

bool OutputGuard::IsInput(const FileIdentity& identity) const {
    if (!identity.known) {
        return false;
    }
    for (const FileIdentity& input : fOtherInputs) {
        if (IsSameFile(identity, input)) {
            return true;
        }
    }
    for (const RCPtr<CDBlock>& block : fAtrList) {
        // Taken when the image was checked, from its open file.
        if (block->IsAtrFile() &&
            IsSameFile(identity, RCPtr<AtrFile>::DownCast(block)->GetIdentity())) {
            return true;
        }
    }
    return false;
}

bool OutputGuard::Refuses(const char* what, const ReplacedFile& file) const {
    if (file.IsCharacterDevice()) {
        return false; // the null device, a terminal: nothing there to lose
    }
    if (!file.Existed()) {
        // Made just now: no file of this run (open ones keep their
        // identities taken) can be it. An input removed since it was
        // checked may have left its identity to this new file.
        return false;
    }
    const std::string& name = file.GetName();
    if (IsInput(file.GetIdentity())) {
        PrintLine("refusing to overwrite " + name + ": it is an input file");
        return true;
    }
    for (int fd = 0; fd < 3; ++fd) {
        if (IsSameFile(file.GetIdentity(), fStandard[fd])) {
            PrintLine("refusing to write " + name + ": it is the " + kStandardNames[fd]);
            return true;
        }
    }
    for (const std::unique_ptr<ReplacedFile>& earlier : fOutputs) {
        if (earlier.get() != &file && IsSameFile(file.GetIdentity(), earlier->GetIdentity())) {
            PrintLine(std::string("refusing to write ") + what + " file " + name +
                      ": it is the image file " + earlier->GetName());
            return true;
        }
    }
    return false;
}

bool OutputGuard::IsEarlierFirstChunk() const {
    // The info sector (sector 1) of an image this tool wrote begins with
    // its text up to the version number, which may be another one's.
    const char* text = InfoSector::GetInfoText();
    const size_t length = static_cast<size_t>(std::strchr(text, 'V') - text) + 1;
    try {
        InputFile chunk(ImageWriter::FileNameForSector(fImageName, true, 0, 1));
        uint8_t sectors[2 * ImageWriter::kSectorSize];
        return chunk.Read(sectors, sizeof sectors) == sizeof sectors &&
               std::memcmp(sectors + ImageWriter::kSectorSize, text, length) == 0;
    } catch (ErrorObject&) {
        return false;
    }
}

bool OutputGuard::OpenOutputs() {
    if (fImageName.empty() || FilePath(fImageName).filename().empty()) {
        fCreateError = "error creating " + fImageName;
        return false;
    }
    fEarlierChunks = fSplit && IsEarlierFirstChunk();

    std::vector<std::string> names = fImageFiles;
    if (fLayoutRequested) {
        names.push_back(fLayoutFileName);
    }
    // The one rule on names, before any placeholder makes them exist.
    std::vector<std::string> keys;
    for (const std::string& name : names) {
        keys.push_back(NewFileKey(name));
    }
    for (size_t i = 0; i < names.size(); ++i) {
        const char* what = i < fImageFiles.size() ? "image" : "layout";
        for (size_t j = 0; j < i; ++j) {
            if (!keys[i].empty() && keys[i] == keys[j]) {
                PrintLine(std::string("refusing to write ") + what + " file " + names[i] +
                          ": it is the image file " + names[j]);
                fOutputs.clear();
                return false;
            }
        }
    }
    for (size_t i = 0; i < names.size(); ++i) {
        const bool layout = i == fImageFiles.size();
        fOutputs.emplace_back(new ReplacedFile(names[i]));
        const ReplacedFile& file = *fOutputs.back();
        if (!file.IsOpen()) {
            if (layout) {
                // Reported where it always was, after the image.
                fOutputs.pop_back();
                break;
            }
            fCreateError = "error creating " + names[i];
            fOutputs.clear();
            return false;
        }
        if (Refuses(layout ? "layout" : "image", file)) {
            fOutputs.clear();
            return false;
        }
        fLayoutOpen = layout;
    }
    return true;
}

std::vector<ReplacedFile*> OutputGuard::ImageFiles() const {
    std::vector<ReplacedFile*> files;
    for (size_t i = 0; i < fImageFiles.size() && i < fOutputs.size(); ++i) {
        files.push_back(fOutputs[i].get());
    }
    return files;
}

ReplacedFile* OutputGuard::LayoutFile() const {
    return fLayoutOpen ? fOutputs.back().get() : nullptr;
}

void OutputGuard::NoteOtherImage() const {
    const std::string other =
        fSplit ? fImageName : ImageWriter::FileNameForSector(fImageName, true, 0, 1);
    std::error_code ec;
    if (fs::exists(fs::symlink_status(FilePath(other), ec))) {
        const std::string first = fSplit ? fImageFiles.front() : fImageName;
        const std::string firstChunk = fSplit ? first : other;
        // The two ways corvane-inspect is told: the first chunk's name for
        // the split image, --single for the plain file (it refuses to guess).
        PrintLine("both " + first + " and " + other +
                  " are on disk: tell corvane-inspect which one to check (" + firstChunk +
                  " for the split image, --single " + fImageName + " for the plain one)");
    }
}

// A file named like the chunk after the last one written is removed only
// when it is proven to be a chunk of an earlier image of this name: before
// the run NAME.000 was one (IsEarlierFirstChunk), and the file is a regular
// file, not a link, whose size is a non-zero multiple of 512 and at most a
// chunk, exactly a chunk when another one follows it, and neither an input
// nor the layout file. Files of the same names that hold anything else
// (the volumes of a split archive, someone's notes) stay.
void OutputGuard::RemoveStaleChunks() const {
    if (!fSplit || fImageFiles.empty()) {
        return;
    }
    const ReplacedFile* layout = LayoutFile();
    const int32_t written = static_cast<int32_t>(fImageFiles.size());
    for (int32_t chunk = written; chunk <= ImageWriter::kHighestChunkNumber; ++chunk) {
        const std::string name = ImageWriter::FileNameForSector(fImageName, true, chunk, 1);
        std::error_code ec;
        const fs::file_status status = fs::symlink_status(FilePath(name), ec);
        if (!fs::exists(status)) {
            return; // the numbers end here
        }
        const FileIdentity identity = IdentityOfName(name);
        if (IsInput(identity) || (layout && IsSameFile(identity, layout->GetIdentity()))) {
            return; // a file of this run: it stays, and so does what follows
        }
        bool proven = fEarlierChunks && fs::is_regular_file(status);
        if (proven) {
            std::error_code sizeError;
            const uintmax_t size = fs::file_size(FilePath(name), sizeError);
            const std::string next = ImageWriter::FileNameForSector(fImageName, true, chunk + 1, 1);
            const bool last = chunk == ImageWriter::kHighestChunkNumber ||
                              !fs::exists(fs::symlink_status(FilePath(next), ec));
            proven = !sizeError && size > 0 && size % ImageWriter::kSectorSize == 0 &&
                     static_cast<int64_t>(size) <= fChunkBytes &&
                     (last || static_cast<int64_t>(size) == fChunkBytes);
        }
        if (!proven) {
            PrintLine("kept " + name + ": not a chunk of an earlier image");
            return;
        }
        if (!fs::remove(FilePath(name), ec)) {
            PrintLine("cannot remove stale chunk file " + name);
            return;
        }
        PrintLine("removed stale chunk file " + name);
    }
}
