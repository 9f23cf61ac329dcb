// SPDX-License-Identifier: MIT
// A library preloaded (LD_PRELOAD) into a program a test runs, so that
// closing a file fails as it can on NFS or over a full quota, where the
// data reach the server only at the close and its error is the first one
// the program sees. Nothing on a local disk makes close fail, so without
// this a program's check of its close is never run.
//
// CORVANE_FAIL_CLOSE holds a pattern (fnmatch(3)) for the file's base name,
// or for its whole path when the pattern holds a '/'. close() and fclose()
// of a file whose name matches close it as usual (the descriptor and the
// stream are gone, as after a real failing close) and then report failure
// with EIO. The name is the one the kernel gives the open descriptor, so a
// file renamed while open is matched by its new name.
//
// CORVANE_FAULT holds one fault, "EVENT PATTERN ACTION [ARGUMENTS]", done at
// the first call of EVENT on a file whose name matches PATTERN (as above):
//   EVENT   open    a file created (O_CREAT), right after it was made
//           close   close() or fclose() of the file, before it is closed
//           rename  rename() onto the file (the new name), before it
//   ACTION  signal N        the program sends itself signal N
//           move FROM TO    renames FROM to TO (another program's move)
//           fail            the rename is not done and fails with EIO
// so that a race a user could only hit by chance happens at exactly the
// point of the run it is meant to. Linux only.

// Both open and open64 are hooked, each under its own name: the build's
// large-file setting would make the headers name one by the other.
#undef _FILE_OFFSET_BITS

#include <atomic>
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dlfcn.h>
#include <fcntl.h>
#include <fnmatch.h>
#include <unistd.h>

namespace {

bool PathMatches(const char* pattern, const char* path) {
    if (std::strchr(pattern, '/') != nullptr) {
        return fnmatch(pattern, path, 0) == 0;
    }
    const char* slash = std::strrchr(path, '/');
    return fnmatch(pattern, slash != nullptr ? slash + 1 : path, 0) == 0;
}

// The name the kernel gives descriptor fd; false when there is none.
bool PathOf(int fd, char (&path)[PATH_MAX]) {
    char link[64];
    std::snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
    const ssize_t length = readlink(link, path, sizeof path - 1);
    if (length <= 0) {
        return false;
    }
    path[length] = '\0';
    return true;
}

bool NameMatches(int fd) {
    const char* pattern = std::getenv("CORVANE_FAIL_CLOSE");
    char path[PATH_MAX];
    if (pattern == nullptr || *pattern == '\0' || fd < 0 || !PathOf(fd, path)) {
        return false;
    }
    return PathMatches(pattern, path);
}

template <typename Function> Function Next(const char* name) {
    return reinterpret_cast<Function>(dlsym(RTLD_NEXT, name));
}

int RealRename(const char* from, const char* to) {
    static const auto realRename = Next<int (*)(const char*, const char*)>("rename");
    return realRename(from, to);
}

std::atomic<bool> gFaultDone{false};

// Does the fault of CORVANE_FAULT when `event` on `path` is its event and
// the first match; true when its action is "fail".
bool Fault(const char* event, const char* path) {
    const char* rule = std::getenv("CORVANE_FAULT");
    if (rule == nullptr || path == nullptr || gFaultDone.load()) {
        return false;
    }
    char when[16], pattern[PATH_MAX], action[16], first[PATH_MAX], second[PATH_MAX];
    const int fields =
        std::sscanf(rule, "%15s %4095s %15s %4095s %4095s", when, pattern, action, first, second);
    if (fields < 3 || std::strcmp(when, event) != 0 || !PathMatches(pattern, path) ||
        gFaultDone.exchange(true)) {
        return false;
    }
    if (std::strcmp(action, "signal") == 0 && fields >= 4) {
        kill(getpid(), std::atoi(first));
    } else if (std::strcmp(action, "move") == 0 && fields == 5) {
        RealRename(first, second);
    }
    return std::strcmp(action, "fail") == 0;
}

void FaultOnClose(int fd) {
    char path[PATH_MAX];
    if (fd >= 0 && std::getenv("CORVANE_FAULT") != nullptr && PathOf(fd, path)) {
        Fault("close", path);
    }
}

} // namespace

namespace {

// open and open64: the file opened by the real function, then the fault of
// a file that was created.
using OpenFunction = int (*)(const char*, int, ...);
int OpenThenFault(OpenFunction realOpen, const char* path, int flags, va_list args) {
    mode_t mode = 0;
    if ((flags & O_CREAT) != 0) {
        mode = static_cast<mode_t>(va_arg(args, int));
    }
    const int fd = realOpen(path, flags, mode);
    if (fd >= 0 && (flags & O_CREAT) != 0) {
        const int saved = errno;
        Fault("open", path);
        errno = saved;
    }
    return fd;
}

} // namespace

extern "C" int open(const char* path, int flags, ...) {
    static const auto realOpen = Next<OpenFunction>("open");
    va_list args;
    va_start(args, flags);
    const int fd = OpenThenFault(realOpen, path, flags, args);
    va_end(args);
    return fd;
}

extern "C" int open64(const char* path, int flags, ...) {
    static const auto realOpen = Next<OpenFunction>("open64");
    va_list args;
    va_start(args, flags);
    const int fd = OpenThenFault(realOpen, path, flags, args);
    va_end(args);
    return fd;
}

extern "C" int rename(const char* from, const char* to) {
    if (Fault("rename", to)) {
        errno = EIO;
        return -1;
    }
    return RealRename(from, to);
}

extern "C" int close(int fd) {
    static const auto realClose = Next<int (*)(int)>("close");
    FaultOnClose(fd);
    const bool fail = NameMatches(fd);
    const int result = realClose(fd);
    if (fail && result == 0) {
        errno = EIO;
        return -1;
    }
    return result;
}

extern "C" int fclose(std::FILE* stream) {
    static const auto realFclose = Next<int (*)(std::FILE*)>("fclose");
    if (stream != nullptr) {
        FaultOnClose(fileno(stream));
    }
    const bool fail = stream != nullptr && NameMatches(fileno(stream));
    const int result = realFclose(stream);
    if (fail && result == 0) {
        errno = EIO;
        return EOF;
    }
    return result;
}
