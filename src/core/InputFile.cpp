// SPDX-License-Identifier: MIT
// Opening and reading an input file (InputFile.h).
#include "core/InputFile.h"

#include "core/ErrorObject.h"

#include <cerrno>
#include <climits>
#include <fcntl.h>

#if defined(_WIN32)
#include <io.h>
#else
#include <unistd.h>
#endif

namespace {

#if defined(_WIN32)
int OpenForReading(const char* path) {
    return _open(path, _O_RDONLY | _O_BINARY);
}
long ReadSome(int fd, uint8_t* data, size_t size) {
    return _read(fd, data, static_cast<unsigned>(size < INT_MAX ? size : INT_MAX));
}
void CloseFile(int fd) {
    _close(fd);
}
#else
int OpenForReading(const char* path) {
    // Non-blocking, so that a FIFO is refused by its status instead of
    // waiting for a writer; for a regular file the flag changes nothing.
    int flags = O_RDONLY | O_NONBLOCK;
#if defined(O_CLOEXEC)
    flags |= O_CLOEXEC;
#endif
    return open(path, flags);
}
long ReadSome(int fd, uint8_t* data, size_t size) {
    return static_cast<long>(read(fd, data, size < INT_MAX ? size : INT_MAX));
}
void CloseFile(int fd) {
    close(fd);
}
#endif

// One status query refuses what is not a regular file and gives its length
// and identity.
bool IsRegularFile(int fd, int64_t& length, FileIdentity& identity) {
    const FileStatus status = StatusOfDescriptor(fd);
    if (!status.known || !status.regular) {
        return false;
    }
    length = status.length;
    identity = status.identity;
    return true;
}

} // namespace

InputFile::InputFile(const std::string& path) : fDescriptor(-1), fLength(0) {
    fDescriptor = OpenForReading(path.c_str());
    if (fDescriptor < 0) {
        throw FileOpenError(path.c_str());
    }
    if (!IsRegularFile(fDescriptor, fLength, fIdentity)) {
        CloseFile(fDescriptor);
        throw FileOpenError(path.c_str());
    }
}

InputFile::~InputFile() {
    CloseFile(fDescriptor);
}

size_t InputFile::Read(uint8_t* data, size_t size) {
    size_t done = 0;
    while (done < size) {
        long got = ReadSome(fDescriptor, data + done, size - done);
        if (got < 0 && errno == EINTR) {
            continue;
        }
        if (got <= 0) {
            break;
        }
        done += static_cast<size_t>(got);
    }
    return done;
}

void InputFile::WillNeed(int64_t length) {
#if defined(POSIX_FADV_WILLNEED)
    posix_fadvise(fDescriptor, 0, static_cast<off_t>(length), POSIX_FADV_WILLNEED);
#else
    (void)length;
#endif
}
