// SPDX-License-Identifier: MIT
// A library preloaded (LD_PRELOAD) into a program a test runs, so that a
// file is replaced at one exact moment of the run: right after the program
// first closes a file of a given name, and before it goes on. What another
// program might do at any instant happens there every time, without a
// sleep.
//
// CORVANE_RENAME_ON_CLOSE holds a pattern (fnmatch(3)) for the base name of
// the file whose close is the moment; CORVANE_RENAME_FROM and
// CORVANE_RENAME_TO the rename then made (once, in the whole run). The name
// is the one the kernel gives the open descriptor. Linux only.

#include <atomic>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dlfcn.h>
#include <fnmatch.h>
#include <unistd.h>

namespace {

std::atomic<bool> gDone{false};

bool NameMatches(int fd) {
    const char* pattern = std::getenv("CORVANE_RENAME_ON_CLOSE");
    if (pattern == nullptr || *pattern == '\0' || fd < 0 || gDone.load()) {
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
    const char* slash = std::strrchr(path, '/');
    return fnmatch(pattern, slash != nullptr ? slash + 1 : path, 0) == 0 && !gDone.exchange(true);
}

void Rename() {
    const char* from = std::getenv("CORVANE_RENAME_FROM");
    const char* to = std::getenv("CORVANE_RENAME_TO");
    if (from != nullptr && to != nullptr) {
        std::rename(from, to);
    }
}

template <typename Function> Function Next(const char* name) {
    return reinterpret_cast<Function>(dlsym(RTLD_NEXT, name));
}

} // namespace

extern "C" int close(int fd) {
    static const auto realClose = Next<int (*)(int)>("close");
    const bool act = NameMatches(fd);
    const int result = realClose(fd);
    if (act) {
        Rename();
    }
    return result;
}

extern "C" int fclose(std::FILE* stream) {
    static const auto realFclose = Next<int (*)(std::FILE*)>("fclose");
    const bool act = stream != nullptr && NameMatches(fileno(stream));
    const int result = realFclose(stream);
    if (act) {
        Rename();
    }
    return result;
}
