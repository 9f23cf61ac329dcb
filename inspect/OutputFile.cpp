// SPDX-License-Identifier: MIT
// The files corvane-inspect writes, through ReplacedFile (OutputFile.h).
#include "OutputFile.h"

#include "core/FilePath.h"
#include "core/ReplacedFile.h"

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <system_error>

namespace inspect {

namespace fs = std::filesystem;

OutputFile::OutputFile(const std::string& path, bool replace) {
    std::error_code ec;
    const fs::file_status link = fs::symlink_status(FilePath(path), ec);
    const fs::file_status target = fs::status(FilePath(path), ec);
    if (fs::is_directory(target)) {
        throw OutputError(path + ": is a folder; name the ATR file to write");
    }
    // Even a dangling link is something that is there.
    if (fs::exists(link) || fs::is_symlink(link)) {
        if (!replace) {
            throw OutputError(path + ": file exists (use -f to overwrite it)");
        }
        // A FIFO would block the open, a device would be written in place.
        if (!fs::is_regular_file(target)) {
            throw OutputError(path + ": not a regular file, refusing to write to it");
        }
    }
    fFile = std::make_unique<ReplacedFile>(path);
    if (!fFile->IsOpen()) {
        throw OutputError(path + ": " + std::strerror(errno));
    }
    // What the name leads to may have changed since it was looked at.
    if (fFile->Existed() && !replace) {
        throw OutputError(path + ": file exists (use -f to overwrite it)");
    }
    if (!fFile->IsRegularFile()) {
        throw OutputError(path + ": not a regular file, refusing to write to it");
    }
    fStream = fFile->Begin();
    if (!fStream && fFile->FolderAllowsNoNewFile()) {
        throw OutputError(path + kFolderAllowsNoNewFile);
    }
    if (!fStream) {
        throw OutputError(path +
                          ": cannot create a temporary file beside it: " + std::strerror(errno));
    }
    // The stream's own buffer is a few KiB: a 64 MiB image would take
    // thousands of system calls. A buffer given without its memory is
    // ignored by some C libraries, so it is given here.
    fBuffer.reset(new char[kBufferSize]);
    std::setvbuf(fStream, fBuffer.get(), _IOFBF, kBufferSize);
}

OutputFile::~OutputFile() = default;

bool OutputFile::Write(const uint8_t* data, size_t size) {
    fOk = fOk && std::fwrite(data, 1, size, fStream) == size;
    fFile->NoteWritten(size);
    return fOk;
}

bool OutputFile::Commit() {
    const bool ended = fFile->End();
    if (!fOk || !ended || !fFile->Commit()) {
        fFile->Discard();
        return false;
    }
    return true;
}

} // namespace inspect
