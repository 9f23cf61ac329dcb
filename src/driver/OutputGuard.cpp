// SPDX-License-Identifier: MIT
#include "driver/OutputGuard.h"

#include "blocks/AtrFile.h"
#include "core/FileListInput.h"
#include "core/FilePath.h"
#include "core/ReplacedFile.h"
#include "driver/corvane.h"

#include <algorithm>
#include <filesystem>
#include <system_error>
#include <unordered_set>

#if !defined(_WIN32)
#include <sys/stat.h>
#endif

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

// The name a file that does not exist yet would be created under: the
// directory part made canonical, and a symbolic link at the end followed,
// also when it dangles, since opening the name for writing creates its
// target. The file name is case-folded.
std::string ResolvedName(const std::string& name) {
    fs::path path = FilePath(FollowLinks(name));
    return (path.parent_path() / FilePath(FoldCase(path.filename().u8string()))).u8string();
}

} // namespace

OutputGuard::FileKey OutputGuard::KeyOf(const std::string& name) {
    FileKey key;
#if !defined(_WIN32)
    // One stat, which follows every link: the file the name leads to.
    struct stat status;
    if (stat(name.c_str(), &status) == 0) {
        key.exists = true;
        key.device = static_cast<uint64_t>(status.st_dev);
        key.inode = static_cast<uint64_t>(status.st_ino);
        return key;
    }
#else
    // No device and inode here: an existing file is compared by name with
    // std::filesystem::equivalent, which asks the system for its identity.
    std::error_code ec;
    if (fs::exists(FilePath(name), ec)) {
        key.exists = true;
        key.path = name;
        return key;
    }
#endif
    key.path = ResolvedName(name);
    return key;
}

bool OutputGuard::IsSameFile(const FileKey& a, const FileKey& b) {
    if (a.exists != b.exists) {
        return false;
    }
    if (!a.exists) {
        return a.path == b.path;
    }
#if !defined(_WIN32)
    return a.device == b.device && a.inode == b.inode;
#else
    std::error_code ec;
    return fs::equivalent(FilePath(a.path), FilePath(b.path), ec);
#endif
}

OutputGuard::OutputGuard(const std::vector<RCPtr<CDBlock>>& atrlist, const Settings& settings,
                         const std::vector<std::string>& imageFiles)
    : fImageFiles(imageFiles), fImageName(settings.imageName), fSplit(settings.split),
      fLayoutRequested(settings.layoutRequested), fLayoutFileName(settings.layoutFileName) {
    // Inputs known only by name: each name is looked up once, however often
    // the list names it.
    std::unordered_set<std::string> seen;
    auto addInput = [&](const std::string& name) {
        if (!seen.insert(name).second) {
            return;
        }
        FileKey key = KeyOf(name);
        if (!key.exists) {
            return; // gone since it was checked: nothing left to overwrite
        }
#if !defined(_WIN32)
        fInputIds.push_back({key.device, key.inode});
#else
        fInputNames.push_back(name);
#endif
    };
    fInputIds.reserve(atrlist.size() + 1);
    if (settings.fileListName == FileListInput::kStandardInput) {
        // A list read from standard input: the file or pipe it is.
        const FileIdentity identity = FileListInput::StandardInputIdentity();
        if (identity.known) {
            fInputIds.push_back({identity.device, identity.inode});
        }
    } else {
        addInput(settings.fileListName);
    }
    for (const RCPtr<CDBlock>& block : atrlist) {
        if (!block->IsAtrFile()) {
            continue;
        }
        const AtrFile& atr = *RCPtr<AtrFile>::DownCast(block);
        // Taken when the image was checked, from its open file: no second
        // look-up by name.
        const FileIdentity& identity = atr.GetIdentity();
#if !defined(_WIN32)
        if (identity.known) {
            fInputIds.push_back({identity.device, identity.inode});
        } else {
            addInput(atr.GetPath());
        }
#else
        // Outputs are compared by name here (KeyOf), so the inputs are too.
        (void)identity;
        addInput(atr.GetPath());
#endif
    }
    std::sort(fInputIds.begin(), fInputIds.end());
    fInputIds.erase(std::unique(fInputIds.begin(), fInputIds.end()), fInputIds.end());
}

bool OutputGuard::IsInput(const FileKey& key) const {
    if (!key.exists) {
        return false; // every input exists
    }
#if !defined(_WIN32)
    return std::binary_search(fInputIds.begin(), fInputIds.end(),
                              std::make_pair(key.device, key.inode));
#else
    for (const std::string& input : fInputNames) {
        std::error_code ec;
        if (fs::equivalent(FilePath(key.path), FilePath(input), ec)) {
            return true;
        }
    }
    return false;
#endif
}

bool OutputGuard::Refuses(const char* what, const std::string& output, const FileKey& key,
                          const std::vector<std::string>& others,
                          const std::vector<FileKey>& otherKeys) const {
    if (IsInput(key)) {
        PrintLine("refusing to overwrite " + output + ": it is an input file");
        return true;
    }
    for (size_t i = 0; i < others.size(); ++i) {
        if (IsSameFile(key, otherKeys[i])) {
            PrintLine(std::string("refusing to write ") + what + " file " + output +
                      ": it is the image file " + others[i]);
            return true;
        }
    }
    return false;
}

bool OutputGuard::OutputsAreSafe() const {
    // Every output against the inputs and against the image files before
    // it; the layout file comes last and meets every image file.
    std::vector<std::string> earlier;
    std::vector<FileKey> earlierKeys;
    for (const std::string& image : fImageFiles) {
        FileKey key = KeyOf(image);
        if (Refuses("image", image, key, earlier, earlierKeys)) {
            return false;
        }
        earlier.push_back(image);
        earlierKeys.push_back(key);
    }
    return !fLayoutRequested ||
           !Refuses("layout", fLayoutFileName, KeyOf(fLayoutFileName), earlier, earlierKeys);
}

bool OutputGuard::LayoutFileIsSafe() const {
    std::vector<FileKey> imageKeys;
    for (const std::string& image : fImageFiles) {
        imageKeys.push_back(KeyOf(image));
    }
    return !Refuses("layout", fLayoutFileName, KeyOf(fLayoutFileName), fImageFiles, imageKeys);
}

void OutputGuard::RemoveStaleChunks() const {
    if (!fSplit || fImageFiles.empty()) {
        return;
    }
    FileKey layout;
    if (fLayoutRequested) {
        layout = KeyOf(fLayoutFileName);
    }
    const int32_t written = static_cast<int32_t>(fImageFiles.size());
    for (int32_t chunk = written; chunk <= ImageWriter::kHighestChunkNumber; ++chunk) {
        std::string name = ImageWriter::FileNameForSector(fImageName, true, chunk, 1);
        std::error_code ec;
        if (!fs::is_regular_file(fs::symlink_status(FilePath(name), ec))) {
            return; // the numbers end here, or it is a link, a directory, ...
        }
        FileKey key = KeyOf(name);
        if (IsInput(key) || (fLayoutRequested && IsSameFile(key, layout))) {
            return;
        }
        if (!fs::remove(FilePath(name), ec)) {
            PrintLine("cannot remove stale chunk file " + name);
            return;
        }
        PrintLine("removed stale chunk file " + name);
    }
}
