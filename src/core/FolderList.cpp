// SPDX-License-Identifier: MIT
// A folder as the file list (FolderList.h).
#include "core/FolderList.h"

#include "core/FilePath.h"

#include <algorithm>
#include <system_error>

namespace fs = std::filesystem;

namespace {

// Compares the last four bytes, folding only A-Z, so the locale plays no part: "DISK.ATR" matches,
// and so does a bare ".atr".
bool IsAtrName(const std::string& name) {
    if (name.size() < 4) {
        return false;
    }
    static const char kExtension[] = ".atr";
    for (size_t i = 0; i < 4; ++i) {
        char c = name[name.size() - 4 + i];
        if (c >= 'A' && c <= 'Z') {
            c = static_cast<char>(c - 'A' + 'a');
        }
        if (c != kExtension[i]) {
            return false;
        }
    }
    return true;
}

// Appends the lines of `folder` (`prefix` names it in the list) and of its
// sub-folders.
bool AddFolder(const fs::path& folder, const std::string& prefix, bool breaks,
               std::vector<std::string>& lines, std::string& unreadable) {
    std::error_code error;
    fs::directory_iterator entries(folder, error);
    if (error) {
        unreadable = prefix;
        return false;
    }
    std::vector<std::string> files;
    std::vector<std::string> folders;
    // A failed increment makes the iterator equal to the end one, so the loop just stops; only the
    // check of `error` after it tells a failure from a complete listing.
    for (; entries != fs::directory_iterator(); entries.increment(error)) {
        const fs::directory_entry& entry = *entries;
        const std::string name = entry.path().filename().u8string();
        std::error_code statusError;
        // Asked first because is_directory follows links: a link to a folder would otherwise be
        // descended into, while a link to a regular *.atr file still counts.
        if (entry.is_symlink(statusError)) {
            if (IsAtrName(name) && entry.is_regular_file(statusError)) {
                files.push_back(name);
            }
        } else if (entry.is_directory(statusError)) {
            folders.push_back(name);
        } else if (IsAtrName(name) && entry.is_regular_file(statusError)) {
            files.push_back(name);
        }
    }
    if (error) {
        unreadable = prefix;
        return false;
    }
    // Directory iteration has no specified order; sorting makes the same tree give the same list
    // everywhere.
    std::sort(files.begin(), files.end());
    std::sort(folders.begin(), folders.end());
    // `lines` is shared by the whole recursion, so non-empty means an earlier folder gave files.
    // With x.atr in a, none in a/b and y.atr in a/c: "a/x.atr", "--", "a/c/y.atr".
    if (!files.empty() && breaks && !lines.empty()) {
        lines.push_back("--");
    }
    for (const std::string& file : files) {
        lines.push_back(prefix + file);
    }
    for (const std::string& sub : folders) {
        if (!AddFolder(folder / FilePath(sub), prefix + sub + "/", breaks, lines, unreadable)) {
            return false;
        }
    }
    return true;
}

} // namespace

bool IsFolder(const std::string& name) {
    std::error_code error;
    // With the error_code overload, a failed query gives false instead of throwing.
    return fs::is_directory(FilePath(name), error);
}

bool FolderList(const std::string& name, bool breaks, std::vector<std::string>& lines,
                std::string& unreadable) {
    // Leftover lines would put a "--" before the first folder's files.
    lines.clear();
    std::string prefix = name;
    const bool separatorAtEnd = !prefix.empty() && (prefix.back() == '/'
#if defined(_WIN32)
                                                    || prefix.back() == '\\' || prefix.back() == ':'
#endif
                                                   );
    if (!separatorAtEnd) {
        prefix += '/';
    }
    if (!AddFolder(FilePath(name), prefix, breaks, lines, unreadable)) {
        // The folder itself by the name it was given.
        if (unreadable == prefix) {
            unreadable = name;
        }
        return false;
    }
    return true;
}
