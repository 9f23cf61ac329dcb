// SPDX-License-Identifier: MIT
// Opening and reading an input file (InputFile.h).
#include "core/InputFile.h"

#include "core/Check.h"
#include "core/ErrorObject.h"

#include <cerrno>
#include <climits>
#include <condition_variable>
#include <fcntl.h>
#include <memory>
#include <mutex>
#include <vector>

#if defined(_WIN32)
#include <io.h>
#else
#include <sys/resource.h>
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
bool Rewind(int fd) {
    return _lseeki64(fd, 0, SEEK_SET) == 0;
}
// No positioned read in the C runtime: read, then go back.
long ReadAtStart(int fd, uint8_t* data, size_t size, int64_t done) {
    if (_lseeki64(fd, static_cast<__int64>(done), SEEK_SET) < 0) {
        return -1;
    }
    const long got = ReadSome(fd, data, size);
    return Rewind(fd) ? got : -1;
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
bool Rewind(int fd) {
    return lseek(fd, 0, SEEK_SET) == 0;
}
long ReadAtStart(int fd, uint8_t* data, size_t size, int64_t done) {
    return static_cast<long>(
        pread(fd, data, size < INT_MAX ? size : INT_MAX, static_cast<off_t>(done)));
}
#endif

#if !defined(_WIN32) && !defined(__EMSCRIPTEN__)
// Has the system make room for `count` descriptors in the process's table
// at once. The table grows by doubling as more files are open, and in a
// process with several threads every growth waits until each processor
// has passed through the scheduler (milliseconds): keeping 10,000 files
// open took four times as long as opening and closing them, most of it in
// those waits. A descriptor placed at the top, and closed again, makes the
// table that large in one growth. Only a free slot is used: dup2 onto an
// open descriptor would close it.
void ReserveDescriptorTable(int count) {
    const int top = count - 1;
    if (top < 1024 || fcntl(top, F_GETFD) != -1 || errno != EBADF) {
        return;
    }
    for (int fd = 0; fd <= 2; ++fd) {
        if (fcntl(fd, F_GETFD) != -1) {
            const int placed = dup2(fd, top);
            if (placed >= 0) {
                close(placed);
            }
            return;
        }
    }
}
#endif

// How many files the run may keep open: what its descriptor limit leaves
// beyond the spare ones. The limit is raised to the most the system allows
// this process first, since the usual default (1024) is far below a long
// file list. None on Windows, whose C runtime has 8192 descriptors in all.
// The browser's build has the 4096 of emscripten's file system, which cost
// the system nothing there (a picked file is only the page's handle of it;
// under node each is one of the host's, and an open that finds none free
// gives the kept ones back, as everywhere): all but the same spare ones, so
// that a compare opens and asks the status of each ATR file once, not twice.
long KeepBudget() {
#if defined(_WIN32)
    return 0;
#elif defined(__EMSCRIPTEN__)
    return 4096 - 256;
#else
    // Descriptors left for everything else the run opens while files are
    // kept: standard streams, the file list, the image or its chunks with
    // their temporaries, the layout file, the files opened again by name.
    constexpr long kSpareDescriptors = 256;
    // Kept at most, however many the system allows: each costs the system a
    // little memory, and a list at the format's limit holds more images.
    constexpr long kMostKept = 65536;
    struct rlimit limit;
    if (getrlimit(RLIMIT_NOFILE, &limit) != 0) {
        return 0;
    }
    rlim_t wanted = kMostKept + kSpareDescriptors;
    if (limit.rlim_max != RLIM_INFINITY && limit.rlim_max < wanted) {
        wanted = limit.rlim_max;
    }
#if defined(OPEN_MAX)
    // macOS refuses a limit above OPEN_MAX, whatever the hard limit says.
    if (wanted > OPEN_MAX) {
        wanted = OPEN_MAX;
    }
#endif
    if (limit.rlim_cur != RLIM_INFINITY && limit.rlim_cur < wanted) {
        struct rlimit raised = limit;
        raised.rlim_cur = wanted;
        if (setrlimit(RLIMIT_NOFILE, &raised) == 0) {
            limit.rlim_cur = wanted;
        }
    }
    const rlim_t usable = limit.rlim_cur < wanted ? limit.rlim_cur : wanted;
    if (usable <= static_cast<rlim_t>(kSpareDescriptors)) {
        return 0;
    }
    ReserveDescriptorTable(static_cast<int>(usable));
    return static_cast<long>(usable) - kSpareDescriptors;
#endif
}

// The files kept open: a ticket (what Keep hands out) leads to its
// descriptor here, or to -1 once the descriptor was given back to the
// system for want of descriptors (ReleaseKept). The checks of several
// threads keep files, so all of it is under the one lock.
struct KeptFiles {
    std::mutex lock;
    std::vector<int> table;
    std::vector<int> freeTickets;
    long count = 0;   // descriptors in the table
    bool off = false; // after a release, no more are kept
};

// The files open as InputFiles now, or being opened (kept ones not
// counted), and how many were closed so far: an open that found no
// descriptor free waits for one of them to close.
struct OpenFiles {
    std::mutex lock;
    std::condition_variable closed;
    long open = 0;
    unsigned long closes = 0;
};

// Both are made once and never destroyed: blocks that keep or close files
// may outlive this file's statics (a container of static life holds them
// in a fuzzer, say).
KeptFiles& Kept() {
    static KeptFiles* const kept = new KeptFiles;
    return *kept;
}
OpenFiles& Open() {
    static OpenFiles* const open = new OpenFiles;
    return *open;
}

// Counts an open about to be made, before it holds a descriptor, so that
// no other thread can miss it; the closes counted so far.
unsigned long BeginOpen() {
    OpenFiles& files = Open();
    std::lock_guard<std::mutex> hold(files.lock);
    ++files.open;
    return files.closes;
}

// No longer counted as open: an open that failed, a file kept, or (with
// `closed`) a file closed.
void EndOpen(bool closed = false) {
    OpenFiles& files = Open();
    {
        std::lock_guard<std::mutex> hold(files.lock);
        --files.open;
        files.closes += closed ? 1 : 0;
    }
    files.closed.notify_all();
}

void CloseOpened(int fd) {
    CloseFile(fd);
    EndOpen(true);
}

// Closes every kept file, for an open that found no descriptor free; from
// then on none is kept. Their owners open them again by name. How many
// were closed.
long ReleaseKept() {
    KeptFiles& kept = Kept();
    std::lock_guard<std::mutex> hold(kept.lock);
    kept.off = true;
    long released = 0;
    for (int& fd : kept.table) {
        if (fd >= 0) {
            CloseFile(fd);
            fd = -1;
            ++released;
        }
    }
    kept.count = 0;
    return released;
}

// After an open failed for want of descriptors: gives back the kept files,
// or else waits until a file that another thread has open is closed (or
// sees that one was, since `closesBefore` were counted before the open).
// False when the run has none of its own open to give back: the limit is
// too low for it to run at all.
bool MakeRoomForOpen(unsigned long closesBefore) {
    if (ReleaseKept() > 0) {
        return true;
    }
    OpenFiles& files = Open();
    std::unique_lock<std::mutex> hold(files.lock);
    if (files.closes != closesBefore) {
        return true;
    }
    if (files.open == 0) {
        return false;
    }
    files.closed.wait(
        hold, [&files, closesBefore] { return files.closes != closesBefore || files.open == 0; });
    return true;
}

// Gives the ticket back; the kept descriptor, or -1 when it was released.
int ReturnTicket(int ticket) {
    KeptFiles& kept = Kept();
    std::lock_guard<std::mutex> hold(kept.lock);
    int& slot = kept.table[static_cast<size_t>(ticket)];
    const int descriptor = slot;
    slot = -1;
    if (descriptor >= 0) {
        --kept.count;
    }
    kept.freeTickets.push_back(ticket);
    return descriptor;
}

bool IsOutOfDescriptors() {
#if defined(ENFILE)
    return errno == EMFILE || errno == ENFILE;
#else
    return errno == EMFILE;
#endif
}

// Reads until `size` bytes have arrived, the file ends or a read fails; a
// read that a signal interrupts is tried again. From byte `offset` on,
// leaving the position as it is, when `offset` is not negative; else at the
// position.
size_t ReadFully(int fd, uint8_t* data, size_t size, int64_t offset) {
    size_t done = 0;
    while (done < size) {
        long got = offset >= 0 ? ReadAtStart(fd, data + done, size - done,
                                             offset + static_cast<int64_t>(done))
                               : ReadSome(fd, data + done, size - done);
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
    // A valid image is never left out because the run itself holds too
    // many files: its kept ones are given back, or another thread's check
    // ends, and the open is tried again.
    for (;;) {
        const unsigned long closes = BeginOpen();
        fDescriptor = OpenForReading(path.c_str());
        if (fDescriptor >= 0) {
            break;
        }
        const bool outOfDescriptors = IsOutOfDescriptors();
        EndOpen();
        if (!outOfDescriptors) {
            throw FileOpenError(path.c_str());
        }
        if (!MakeRoomForOpen(closes)) {
            throw DescriptorLimitError(path.c_str());
        }
    }
    if (!IsRegularFile(fDescriptor, fLength, fIdentity)) {
        CloseOpened(fDescriptor);
        fDescriptor = -1;
        throw FileOpenError(path.c_str());
    }
}

InputFile::InputFile(int descriptor, bool) : fDescriptor(descriptor), fLength(0) {
    BeginOpen();
}

InputFile::~InputFile() {
    if (fDescriptor >= 0) {
        CloseOpened(fDescriptor);
    }
}

namespace {
long Budget() {
    static const long budget = KeepBudget();
    return budget;
}
} // namespace

bool InputFile::HasDescriptorsToSpare() {
#if defined(_WIN32)
    return true;
#else
    return Budget() > 0;
#endif
}

int InputFile::Keep() {
    const long budget = Budget();
    if (fDescriptor < 0) {
        return -1;
    }
    // It is taken back at its first byte.
    if (fMoved && !Rewind(fDescriptor)) {
        return -1;
    }
    fMoved = false;
    int ticket = -1;
    {
        KeptFiles& kept = Kept();
        std::lock_guard<std::mutex> hold(kept.lock);
        if (kept.off || kept.count >= budget) {
            return -1;
        }
        ++kept.count;
        if (kept.freeTickets.empty()) {
            ticket = static_cast<int>(kept.table.size());
            kept.table.push_back(fDescriptor);
        } else {
            ticket = kept.freeTickets.back();
            kept.freeTickets.pop_back();
            kept.table[static_cast<size_t>(ticket)] = fDescriptor;
        }
    }
    EndOpen(); // kept, no longer open as an InputFile
    fDescriptor = -1;
    return ticket;
}

std::unique_ptr<InputFile> InputFile::TakeKept(int ticket) {
    if (ticket < 0) {
        return nullptr;
    }
    const int descriptor = ReturnTicket(ticket);
    if (descriptor < 0) {
        return nullptr;
    }
    return std::unique_ptr<InputFile>(new InputFile(descriptor, true));
}

void InputFile::CloseKept(int ticket) {
    if (ticket >= 0) {
        const int descriptor = ReturnTicket(ticket);
        if (descriptor >= 0) {
            CloseFile(descriptor);
        }
    }
}

bool InputFile::CanReadAhead() {
    // The browser's file system has the call, but reads nothing ahead.
#if defined(POSIX_FADV_WILLNEED) && !defined(__EMSCRIPTEN__)
    return true;
#else
    return false;
#endif
}

FileIdentity InputFile::AskIdentity() const {
    return IdentityOfDescriptor(fDescriptor);
}

size_t InputFile::Peek(uint8_t* data, size_t size) {
    return PeekAt(0, data, size);
}

size_t InputFile::PeekAt(int64_t offset, uint8_t* data, size_t size) {
    return offset < 0 ? 0 : ReadFully(fDescriptor, data, size, offset);
}

size_t InputFile::Read(uint8_t* data, size_t size) {
    fMoved = true;
    return ReadFully(fDescriptor, data, size, -1);
}

void InputFile::WillNeed(int64_t length) {
    WillNeedDescriptor(fDescriptor, length);
}

void InputFile::WillNeedDescriptor(int descriptor, int64_t length) {
#if defined(POSIX_FADV_WILLNEED)
    if (descriptor >= 0) {
        posix_fadvise(descriptor, 0, static_cast<off_t>(length), POSIX_FADV_WILLNEED);
    }
#else
    (void)descriptor;
    (void)length;
#endif
}
