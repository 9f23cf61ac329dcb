// SPDX-License-Identifier: MIT
#include "OutputFile.h"

#include "FilePath.h"

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <system_error>

namespace fs = std::filesystem;

namespace {

// Creates a file that did not exist before; null when that fails.
std::FILE* CreateNew(const std::string& path) {
    return std::fopen(path.c_str(), "wbx");
}

// Removes `path` only if it is (still) a regular file, never anything else.
void RemoveRegularFile(const std::string& path) {
    std::error_code ec;
    if (fs::is_regular_file(fs::symlink_status(FilePath(path), ec))) {
        fs::remove(FilePath(path), ec);
    }
}

} // namespace

OutputFile::OutputFile(const std::string& path, bool replace) : fTarget(path) {
    std::error_code ec;
    const fs::file_status link = fs::symlink_status(FilePath(path), ec);
    if (fs::is_directory(fs::status(FilePath(path), ec))) {
        throw OutputError(path + ": is a folder; name the ATR file to write");
    }
    if (fs::exists(link) || fs::is_symlink(link)) {
        if (!replace) {
            throw OutputError(path + ": file exists (use -f to overwrite it)");
        }
        const fs::file_status target = fs::status(FilePath(path), ec);
        if (!fs::is_regular_file(target)) {
            throw OutputError(path + ": not a regular file, refusing to write to it");
        }
        // Through a symbolic link, the file it names is replaced and the link
        // stays as it is.
        if (fs::is_symlink(link)) {
            fTarget = fs::canonical(FilePath(path), ec).u8string();
            if (ec) {
                throw OutputError(path + ": " + ec.message());
            }
        }
        for (int attempt = 0; attempt < 100 && !fFile; ++attempt) {
            fWritten = fTarget + ".tmp" + (attempt == 0 ? "" : std::to_string(attempt));
            fFile = CreateNew(fWritten);
        }
        if (!fFile) {
            throw OutputError(
                path + ": cannot create a temporary file beside it: " + std::strerror(errno));
        }
        fs::permissions(FilePath(fWritten), target.permissions(), ec);
        return;
    }
    fWritten = path;
    fFile = CreateNew(fWritten);
    if (!fFile) {
        throw OutputError(path + ": " + std::strerror(errno));
    }
}

OutputFile::~OutputFile() {
    if (!fDone) {
        Discard();
    }
}

bool OutputFile::Write(const uint8_t* data, size_t size) {
    fOk = fOk && std::fwrite(data, 1, size, fFile) == size;
    return fOk;
}

void OutputFile::Discard() {
    if (fFile) {
        std::fclose(fFile);
        fFile = nullptr;
    }
    RemoveRegularFile(fWritten);
    fDone = true;
}

bool OutputFile::Commit() {
    const bool closed = std::fclose(fFile) == 0;
    fFile = nullptr;
    if (!fOk || !closed) {
        Discard();
        return false;
    }
    if (fWritten != fTarget) {
        std::error_code ec;
        fs::rename(FilePath(fWritten), FilePath(fTarget), ec);
        if (ec) {
            Discard();
            return false;
        }
    }
    fDone = true;
    return true;
}
