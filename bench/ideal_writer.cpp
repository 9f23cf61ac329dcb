// SPDX-License-Identifier: MIT
// The benchmark's yardstick: the least a program must do on this machine to
// write the same CD image as corvane, without its checks. It reserves the
// whole image on the disk first (fallocate with FALLOC_FL_KEEP_SIZE, where
// the file system has it), reads each ATR file with read(2), reads 256-byte
// sectors straight into a 1 MiB output block, expands 128-byte sectors into
// it from one input block, writes whole blocks, and asks the kernel to read
// the next few files ahead. It checks nothing.
//
//   ideal_writer OUT HEAD TOTAL_SECTORS NAMES
//
// HEAD holds the image's directory sectors (taken from an image corvane
// wrote, any size: it is copied in a loop); NAMES is a file of ATR paths, one
// a line (a file, since tens of thousands of paths overflow an argument
// list). The ATR blocks follow the directory in that order, then 0xFF sectors
// up to TOTAL_SECTORS - 600 and 600 zero sectors. Linux (POSIX) only.

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

constexpr size_t kBlock = 1 << 20;
constexpr size_t kInput = 64 * 1024;
constexpr size_t kAhead = 4;

// Page-aligned: the kernel copies into such blocks fastest.
alignas(4096) uint8_t gBlock[kBlock];
alignas(4096) uint8_t gInput[kInput];
size_t gUsed = 0;
int gOut = -1;
long long gWritten = 0; // bytes written to the output

[[noreturn]] void Die(const char* what, const char* name) {
    std::fprintf(stderr, "ideal_writer: %s %s\n", what, name);
    std::exit(1);
}

void Flush() {
    for (size_t done = 0; done < gUsed;) {
        ssize_t n = write(gOut, gBlock + done, gUsed - done);
        if (n <= 0) {
            Die("cannot write", "the output");
        }
        done += static_cast<size_t>(n);
    }
    gWritten += static_cast<long long>(gUsed);
    gUsed = 0;
}

// Room for `halves` (at most) half sectors; returns how many fit.
size_t Room(size_t halves) {
    if (gUsed == kBlock) {
        Flush();
    }
    size_t fit = (kBlock - gUsed) / 256;
    return halves < fit ? halves : fit;
}

// Reads up to `size` bytes; returns how many arrived before the end.
size_t ReadSome(int fd, uint8_t* to, size_t size, const char* name) {
    size_t done = 0;
    while (done < size) {
        ssize_t n = read(fd, to + done, size - done);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n < 0) {
            Die("cannot read", name);
        }
        if (n == 0) {
            break;
        }
        done += static_cast<size_t>(n);
    }
    return done;
}

void ReadAll(int fd, uint8_t* to, size_t size, const char* name) {
    if (ReadSome(fd, to, size, name) != size) {
        Die("too short:", name);
    }
}

void Fill(size_t halves, uint8_t value) {
    while (halves > 0) {
        size_t n = Room(halves);
        std::memset(gBlock + gUsed, value, n * 256);
        gUsed += n * 256;
        halves -= n;
    }
}

// The directory sectors, copied whole through the output block.
void CopyHead(const char* name) {
    int head = open(name, O_RDONLY);
    if (head < 0) {
        Die("cannot open", name);
    }
    for (;;) {
        size_t got = ReadSome(head, gBlock + gUsed, kBlock - gUsed, name);
        gUsed += got;
        if (gUsed < kBlock) {
            break;
        }
        Flush();
    }
    close(head);
    if ((gWritten + static_cast<long long>(gUsed)) % 512 != 0 || gWritten + gUsed == 0) {
        Die("bad directory sectors in", name);
    }
}

// 128-byte sectors, each expanded to a half sector.
void ShortSectors(int fd, size_t count, const char* name) {
    while (count > 0) {
        size_t batch = count < kInput / 128 ? count : kInput / 128;
        ReadAll(fd, gInput, batch * 128, name);
        count -= batch;
        const uint8_t* from = gInput;
        while (batch > 0) {
            size_t n = Room(batch);
            for (size_t i = 0; i < n; ++i) {
                std::memcpy(gBlock + gUsed, from, 128);
                std::memset(gBlock + gUsed + 128, 0xFF, 128);
                gUsed += 256;
                from += 128;
            }
            batch -= n;
        }
    }
}

void CopyAtr(int fd, const char* name) {
    uint8_t header[16];
    ReadAll(fd, header, 16, name);
    uint32_t paragraphs = header[2] | header[3] << 8 | header[6] << 16 | uint32_t(header[7]) << 24;
    uint32_t bytes = paragraphs * 16u;
    bool dd = (header[4] | header[5] << 8) == 256;
    uint32_t n = dd ? (bytes + ((bytes & 0xFF) == 0x80 ? 384 : 0)) / 256 : bytes / 128;
    Fill(1, 0xFF);
    uint32_t boot = dd ? (n < 3 ? n : 3) : n;
    ShortSectors(fd, boot, name);
    for (size_t left = n - boot; left > 0;) {
        size_t k = Room(left);
        ReadAll(fd, gBlock + gUsed, k * 256, name);
        gUsed += k * 256;
        left -= k;
    }
    uint32_t fill = n < 720 ? 720 - n : 0;
    if ((1 + n + fill) % 2 != 0) {
        ++fill;
    }
    Fill(fill, 0xFF);
}

// Reserves the image's blocks before the first write, as a writer that knows
// its size should: the file system then allocates once instead of at every
// write. Where it cannot (no fallocate, or a file system without it), the
// writer goes on without.
void Reserve(long long bytes) {
#ifdef FALLOC_FL_KEEP_SIZE
    if (fallocate(gOut, FALLOC_FL_KEEP_SIZE, 0, static_cast<off_t>(bytes)) != 0 &&
        errno != EOPNOTSUPP && errno != ENOSYS) {
        Die("cannot reserve room for", "the output");
    }
#else
    (void)bytes;
#endif
}

} // namespace

int main(int argc, char** argv) {
    if (argc != 5) {
        std::fprintf(stderr, "usage: ideal_writer OUT HEAD TOTAL_SECTORS NAMES\n");
        return 2;
    }
    std::vector<std::string> names;
    {
        std::ifstream list(argv[4]);
        if (!list) {
            Die("cannot open", argv[4]);
        }
        for (std::string line; std::getline(list, line);) {
            if (!line.empty()) {
                names.push_back(line);
            }
        }
    }
    long long total = std::atoll(argv[3]);
    gOut = open(argv[1], O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (gOut < 0) {
        Die("cannot create", argv[1]);
    }
    Reserve(total * 512);
    CopyHead(argv[2]);

    const size_t count = names.size();
    std::vector<int> fds(count, -1);
    size_t opened = 0;
    for (size_t i = 0; i < count; ++i) {
        for (; opened < count && opened <= i + kAhead; ++opened) {
            fds[opened] = open(names[opened].c_str(), O_RDONLY);
            if (fds[opened] < 0) {
                Die("cannot open", names[opened].c_str());
            }
            posix_fadvise(fds[opened], 0, 0, POSIX_FADV_WILLNEED);
        }
        CopyAtr(fds[i], names[i].c_str());
        close(fds[i]);
    }
    // Whole sectors so far: every ATR block ends on one.
    long long written = (gWritten + static_cast<long long>(gUsed)) / 512;
    if (written > total - 600) {
        Die("more data than sectors in", argv[3]);
    }
    Fill(2 * static_cast<size_t>(total - 600 - written), 0xFF);
    Fill(2 * 600, 0x00);
    Flush();
    return close(gOut) == 0 ? 0 : 1;
}
