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
// file renamed while open is matched by its new name. Linux only.

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dlfcn.h>
#include <fnmatch.h>
#include <unistd.h>

namespace {

bool NameMatches(int fd) {
    const char* pattern = std::getenv("CORVANE_FAIL_CLOSE");
    if (pattern == nullptr || *pattern == '\0' || fd < 0) {
        return false;
    }
    char link[64];
    std::snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
    char path[PATH_MAX];
    const ssize_t length = readlink(link, path, sizeof path - 1);
    if (length <= 0) {
        return false;
    }
    path[length] = '\0';
    if (std::strchr(pattern, '/') != nullptr) {
        return fnmatch(pattern, path, 0) == 0;
    }
    const char* slash = std::strrchr(path, '/');
    return fnmatch(pattern, slash != nullptr ? slash + 1 : path, 0) == 0;
}

template <typename Function> Function Next(const char* name) {
    return reinterpret_cast<Function>(dlsym(RTLD_NEXT, name));
}

} // namespace

extern "C" int close(int fd) {
    static const auto realClose = Next<int (*)(int)>("close");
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
    const bool fail = stream != nullptr && NameMatches(fileno(stream));
    const int result = realFclose(stream);
    if (fail && result == 0) {
        errno = EIO;
        return EOF;
    }
    return result;
}
