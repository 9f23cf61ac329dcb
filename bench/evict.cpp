// SPDX-License-Identifier: MIT
// Drops files from the page cache (posix_fadvise POSIX_FADV_DONTNEED), so
// that the benchmark's cold rounds read them from the disk. Needs no root;
// only clean pages are dropped, so run sync first. Linux (POSIX) only.
//
//   evict FILE...

#include <cstdio>
#include <fcntl.h>
#include <unistd.h>

int main(int argc, char** argv) {
    int status = 0;
    for (int i = 1; i < argc; ++i) {
        int fd = open(argv[i], O_RDONLY);
        if (fd < 0 || posix_fadvise(fd, 0, 0, POSIX_FADV_DONTNEED) != 0) {
            std::fprintf(stderr, "evict: cannot evict %s\n", argv[i]);
            status = 1;
        }
        if (fd >= 0) {
            close(fd);
        }
    }
    return status;
}
