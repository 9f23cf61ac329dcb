// SPDX-License-Identifier: MIT
// An input file opened for reading with as few system calls as the platform
// allows: the open, one status query that both refuses what is not a regular
// file and gives the length, the reads, and the close.
#pragma once

#include "FileIdentity.h"
#include "NonCopyable.h"

#include <cstddef>
#include <cstdint>
#include <string>

class InputFile : private NonCopyable {
public:
    // Opens an existing regular file. Anything else (missing, a directory, a
    // FIFO that would block, a device) throws FileOpenError with the path.
    explicit InputFile(const std::string& path);
    ~InputFile();

    // The file's length when it was opened, from its status.
    int64_t GetLength() const { return fLength; }
    // The file's identity, from the same status query.
    const FileIdentity& GetIdentity() const { return fIdentity; }

    // Reads up to `size` bytes at the current position; returns how many
    // arrived, fewer only at the end of the file or on a read error.
    size_t Read(uint8_t* data, size_t size);

    // Asks the system to start reading the first `length` bytes in, so that
    // they are in memory when they are read. A no-op where it cannot be asked.
    void WillNeed(int64_t length);

private:
    int fDescriptor;
    int64_t fLength;
    FileIdentity fIdentity;
};
