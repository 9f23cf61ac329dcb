// SPDX-License-Identifier: MIT
// A file that corvane-inspect writes (an extracted ATR image), written so
// that nothing the user had is lost: a new file is created exclusively and
// removed again if writing it fails; an existing regular file is only
// replaced (with -f) by writing a temporary file beside it and renaming that
// over it once it is complete. Anything that is not a regular file (a device,
// a directory, a pipe) is refused, and nothing that was there before this run
// is ever removed.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <stdexcept>
#include <string>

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
    // Without a successful Commit, the file this run created is removed.
    ~OutputFile();
    OutputFile(const OutputFile&) = delete;
    OutputFile& operator=(const OutputFile&) = delete;

    // False once any write has fallen short.
    bool Write(const uint8_t* data, size_t size);
    // Closes the file and puts it in place; false when that failed, and
    // then the file this run created is gone and the old one untouched.
    bool Commit();

private:
    void Discard();

    std::string fTarget;  // the file to have in the end
    std::string fWritten; // the file being written: the target or a temporary
    std::FILE* fFile = nullptr;
    bool fOk = true;
    bool fDone = false;
};
