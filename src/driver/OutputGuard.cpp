// SPDX-License-Identifier: MIT
// The outputs opened and checked against inputs and each other (OutputGuard.h).
#include "driver/OutputGuard.h"

#include "blocks/AtrFile.h"
#include "core/FilePath.h"
#include "driver/Console.h"
#include "driver/EarlierImage.h"
#include "driver/Settings.h"

#include <algorithm>
#include <filesystem>
#include <system_error>
#include <unordered_map>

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

// The file a name leads to, its links followed, with its own name
// case-folded.
std::string NameKey(const std::string& name) {
    const fs::path path = FilePath(FollowLinks(name));
    return (path.parent_path() / FilePath(FoldCase(path.filename().u8string()))).u8string();
}

// The file a name would create, case-folded; empty when that file exists
// already (its identity decides then).
std::string NewFileKey(const std::string& name) {
    std::error_code ec;
    if (fs::exists(fs::symlink_status(FilePath(FollowLinks(name)), ec))) {
        return "";
    }
    return NameKey(name);
}

const char* const kStandardNames[3] = {"standard input", "standard output", "standard error"};

} // namespace

OutputGuard::OutputGuard(const std::vector<RCPtr<CDBlock>>& atrlist, const Settings& settings,
                         const std::vector<std::string>& imageFiles,
                         const std::vector<FileIdentity>& otherInputs,
                         const std::vector<ListedName>& missingNames)
    : fImageFiles(imageFiles), fImageName(settings.imageName), fSplit(settings.split),
      fLayoutRequested(settings.layoutRequested), fLayoutFileName(settings.layoutFileName),
      fSectorsPerChunk(settings.sectorsPerChunk), fAtrList(atrlist), fOtherInputs(otherInputs),
      fMissingNames(missingNames) {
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

bool OutputGuard::RefusesListedName(const std::vector<std::string>& names) const {
    if (fMissingNames.empty()) {
        return false;
    }
    std::unordered_map<std::string, size_t> outputs;
    for (size_t i = 0; i < names.size(); ++i) {
        outputs.emplace(NameKey(names[i]), i);
    }
    for (const ListedName& listed : fMissingNames) {
        const auto found = outputs.find(NameKey(listed.name));
        if (found != outputs.end()) {
            PrintLine("refusing to write " + names[found->second] + ": line " +
                      std::to_string(listed.line) + " of the file list names it");
            return true;
        }
    }
    return false;
}

bool OutputGuard::OpenOutputs() {
    if (fImageName.empty() || FilePath(fImageName).filename().empty()) {
        fCreateError = "error creating " + fImageName;
        return false;
    }
    if (fSplit) {
        // Read before any placeholder or temporary can stand in its way.
        fEarlier = EarlierImage(fImageName, fSectorsPerChunk);
    }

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
    if (RefusesListedName(names)) {
        return false;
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

// A file named like a chunk after the last one written is removed only when
// the earlier image's own directory, read before the run, proves it one of
// that image's chunks (EarlierImage.h): its number is below the earlier
// chunk count, it is a regular file, not a link, of exactly the size that
// chunk had, and neither an input nor the layout file; and every chunk of
// the chain before it was proven too (or is gone). Every other file named
// like a chunk is kept and named (the volumes of a split archive, someone's
// notes, a chunk of an image that was never this one's), up to the highest
// chunk number.
void OutputGuard::RemoveStaleChunks() const {
    if (!fSplit || fImageFiles.empty()) {
        return;
    }
    const ReplacedFile* layout = LayoutFile();
    const int32_t written = static_cast<int32_t>(fImageFiles.size());
    bool chain = fEarlier.IsKnown();
    for (int32_t chunk = written; chunk <= ImageWriter::kHighestChunkNumber; ++chunk) {
        const std::string name = ImageWriter::FileNameForSector(fImageName, true, chunk, 1);
        std::error_code ec;
        const fs::file_status status = fs::symlink_status(FilePath(name), ec);
        if (!fs::exists(status)) {
            // A chunk of the earlier chain that is gone already: the rest
            // of the chain is still proven by the directory.
            continue;
        }
        const FileIdentity identity = IdentityOfName(name);
        if (layout && IsSameFile(identity, layout->GetIdentity())) {
            chain = false;
            continue; // this run's own layout file, written after
        }
        bool proven =
            chain && chunk < fEarlier.Chunks() && fs::is_regular_file(status) && !IsInput(identity);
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
