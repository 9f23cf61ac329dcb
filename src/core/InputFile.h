// SPDX-License-Identifier: MIT
// An input file opened for reading with as few system calls as the platform
// allows: the open, one status query that both refuses what is not a regular
// file and gives the length, the reads, and the close.
//
// A file that is checked now and read much later (an ATR image: checked in
// the file list phase, copied in the image phase) can be kept open in
// between, so that it is neither opened nor queried a second time. Whether
// it is still the file its name leads to is the caller's to ask (an ATR
// image asks before its copy). The run keeps as many open as the system
// lets it, with room to spare for everything else it opens.
//
// An open that finds no descriptor free (the limit of open files, or the
// system's) is never the end of a file the run could read: the kept files
// are given back to the system (their owners open them again by name) and
// none is kept from then on, or, with none kept, the open waits until a
// file that another thread has open is closed, and is tried again. Only
// when the run has no file of its own open to give back does it throw
// DescriptorLimitError: the limit is too low for the run.
#pragma once

#include "core/FileIdentity.h"
#include "core/NonCopyable.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

class InputFile : private NonCopyable {
public:
    // Opens an existing regular file. Anything else (missing, a directory, a
    // FIFO that would block, a device) throws FileOpenError with the path.
    explicit InputFile(const std::string& path);
    ~InputFile();

    // Gives up the open file, kept at its first byte, for TakeKept or
    // CloseKept to take later by the ticket returned. Returns -1 instead
    // (the file stays this object's, and is closed with it) when the run
    // keeps as many open as it may already, or where the platform has too
    // few descriptors to keep any (Windows).
    int Keep();
    // Takes back the file kept under `ticket`; reading starts at its first
    // byte. Its length and identity are not asked again (GetLength and
    // GetIdentity are 0 and unknown here). Null when the file was given
    // back to the system meanwhile: open it again by name.
    static std::unique_ptr<InputFile> TakeKept(int ticket);
    // Closes the file kept under `ticket`, which nothing will read.
    static void CloseKept(int ticket);
    // Whether WillNeed starts reading a file in on this platform, so that
    // opening a file early only for it is worth an open.
    static bool CanReadAhead();
    // Whether the run's limit of open files leaves descriptors to spare
    // beyond the files it keeps, for a few more files open on other
    // threads: on Windows (whose C runtime has thousands), or where the
    // limit leaves room to keep files at all.
    static bool HasDescriptorsToSpare();

    // The file's length when it was opened, from its status.
    int64_t GetLength() const { return fLength; }
    // The file's identity, from the same status query.
    const FileIdentity& GetIdentity() const { return fIdentity; }
    // The identity asked of the system now: a file taken back from the
    // kept ones has none of its own.
    FileIdentity AskIdentity() const;

    // Reads up to `size` bytes at the current position; returns how many
    // arrived, fewer only at the end of the file or on a read error.
    size_t Read(uint8_t* data, size_t size);
    // Reads up to `size` bytes from the first byte on, as Read would at the
    // start, but leaves the position where it is: a file kept after it has
    // only been peeked at needs no seek back to its start.
    size_t Peek(uint8_t* data, size_t size);
    // The same from byte `offset` on.
    size_t PeekAt(int64_t offset, uint8_t* data, size_t size);

    // Asks the system to start reading the first `length` bytes in, so that
    // they are in memory when they are read. A no-op where it cannot be asked.
    void WillNeed(int64_t length);

private:
    // A descriptor taken back from the kept files.
    InputFile(int descriptor, bool);
    static void WillNeedDescriptor(int descriptor, int64_t length);

    int fDescriptor;
    bool fMoved = false; // read from: no longer at the first byte
    int64_t fLength;
    FileIdentity fIdentity;
};
