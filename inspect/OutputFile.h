// SPDX-License-Identifier: MIT
// A file that corvane-inspect writes (an extracted ATR image), written so
// that nothing the user had is lost and nothing partial is left: the file is
// written beside its final name, flushed to the disk and renamed over it once
// it is complete (ReplacedFile; a hard-linked file is copied back into
// itself instead), and until then a failure, SIGINT, SIGTERM or SIGHUP
// removes what this run made. An existing file is only replaced with -f,
// and only a regular one: anything else (a device, a directory, a pipe) is
// refused before it is opened.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <stdexcept>
#include <string>

class ReplacedFile;

namespace inspect {

// The output cannot be opened, or may not be written; the message says why.
class OutputError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

class OutputFile {
public:
    // Opens `path` for writing; with `replace`, an existing regular file may
    // be replaced. Throws OutputError.
    OutputFile(const std::string& path, bool replace);
    // Without a successful Commit, what this run created is removed.
    ~OutputFile();
    OutputFile(const OutputFile&) = delete;
    OutputFile& operator=(const OutputFile&) = delete;

    // False once any write has fallen short.
    bool Write(const uint8_t* data, size_t size);
    // Closes the file and puts it in place; false when that failed, and
    // then the file this run created is gone and the old one untouched.
    bool Commit();

private:
    static constexpr size_t kBufferSize = size_t(1) << 20;

    // The stream's buffer, declared first so that it outlives the stream,
    // which the file closes.
    std::unique_ptr<char[]> fBuffer;
    std::unique_ptr<ReplacedFile> fFile;
    std::FILE* fStream = nullptr;
    bool fOk = true;
};

} // namespace inspect
