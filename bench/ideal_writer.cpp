// SPDX-License-Identifier: MIT
// The benchmark's two yardsticks for writing the same CD image as corvane.
//
// The ideal writer is the least a program must do on this machine: it
// reserves the whole image on the disk first (fallocate with
// FALLOC_FL_KEEP_SIZE, where the file system has it), reads each ATR file
// with read(2), reads 256-byte sectors straight into a 1 MiB output block,
// expands 128-byte sectors into it from one input block and writes whole
// blocks. It checks nothing and gives the kernel no hints.
//
// The checking writer (--check) makes, on top of that, exactly the calls a
// writer that keeps the rules must make for each image, and no more: at the
// check, before anything is written, open, fstat (a regular file, its size)
// and pread of the 16-byte header, the file kept open; at the copy, stat of
// the name (does it still lead to the file checked?), read and close. Files
// beyond the descriptor limit are closed after the check and opened again
// at the copy, as corvane does.
//
//   ideal_writer [--check] [--headers-first] [--sync] OUT HEAD TOTAL_SECTORS NAMES
//   ideal_writer [--sync] --copy OUT IN
//
// --headers-first: the ideal writer, too, opens every file and reads its
// header before writing, as any writer must before it can write the
// directory (the cold rounds, where that read waits for the disk).
// --sync: the image is written to a temporary name beside OUT, fdatasync'ed
// and renamed to OUT, as a writer that leaves no half-written image does. It
// starts the disk's write-back every 8 MiB as it goes (sync_file_range), so
// that the final flush finds little left: the fastest way this machine has
// of getting a file onto the disk, which a yardstick must use, or a writer
// that does would beat the "ideal".
//
// --copy: the yardstick of an extract, a copy of the file IN to OUT in 1 MiB
// blocks, written (and with --sync, put in place) in the same way.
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
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

constexpr size_t kBlock = 1 << 20;
constexpr size_t kInput = 64 * 1024;
constexpr size_t kSpareDescriptors = 256; // never kept: left for everything else

// Page-aligned: the kernel copies into such blocks fastest.
alignas(4096) uint8_t gBlock[kBlock];
alignas(4096) uint8_t gInput[kInput];
size_t gUsed = 0;
int gOut = -1;
long long gWritten = 0;          // bytes written to the output
bool gStartWriteBack = false;    // --sync
long long gWriteBackStarted = 0; // gWritten at the last start
constexpr long long kWriteBackStep = 8LL << 20;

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
    if (gStartWriteBack && gWritten - gWriteBackStarted >= kWriteBackStep) {
        gWriteBackStarted = gWritten;
        sync_file_range(gOut, 0, 0, SYNC_FILE_RANGE_WRITE);
    }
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

// Raises the descriptor limit to the hard one; returns how many files may
// stay open between check and copy.
size_t KeepBudget() {
    rlimit limit{};
    if (getrlimit(RLIMIT_NOFILE, &limit) != 0) {
        return 0;
    }
    if (limit.rlim_cur < limit.rlim_max) {
        limit.rlim_cur = limit.rlim_max;
        setrlimit(RLIMIT_NOFILE, &limit);
        getrlimit(RLIMIT_NOFILE, &limit);
    }
    return limit.rlim_cur > kSpareDescriptors ? limit.rlim_cur - kSpareDescriptors : 0;
}

int OpenOrDie(const std::string& name) {
    int fd = open(name.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        Die("cannot open", name.c_str());
    }
    return fd;
}

// The check of one image before anything is written: opened, its status
// and its header read. Returns the descriptor.
int CheckAtr(const std::string& name, bool status, struct stat& info) {
    int fd = OpenOrDie(name);
    if (status && (fstat(fd, &info) != 0 || !S_ISREG(info.st_mode))) {
        Die("not a regular file:", name.c_str());
    }
    uint8_t header[16];
    if (pread(fd, header, sizeof header, 0) != static_cast<ssize_t>(sizeof header) ||
        header[0] != 0x96 || header[1] != 0x02) {
        Die("not an ATR file:", name.c_str());
    }
    return fd;
}

// The output's last block written and, with --sync, flushed to the disk
// and put in place.
void Finish(const std::string& writeName, const std::string& outName, bool sync) {
    Flush();
    if (sync && fdatasync(gOut) != 0) {
        Die("cannot sync", writeName.c_str());
    }
    if (close(gOut) != 0) {
        Die("cannot close", writeName.c_str());
    }
    if (sync && std::rename(writeName.c_str(), outName.c_str()) != 0) {
        Die("cannot rename", writeName.c_str());
    }
}

int CopyFile(const std::string& outName, const char* inName, bool sync) {
    const int in = open(inName, O_RDONLY | O_CLOEXEC);
    if (in < 0) {
        Die("cannot open", inName);
    }
    const std::string writeName = sync ? outName + ".yardstick-part" : outName;
    gOut = open(writeName.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (gOut < 0) {
        Die("cannot create", writeName.c_str());
    }
    for (;;) {
        const ssize_t n = read(in, gBlock, kBlock);
        if (n < 0) {
            Die("cannot read", inName);
        }
        if (n == 0) {
            break;
        }
        gUsed = static_cast<size_t>(n);
        Flush();
    }
    close(in);
    Finish(writeName, outName, sync);
    return 0;
}

} // namespace

int main(int argc, char** argv) {
    bool check = false;
    bool headersFirst = false;
    bool copy = false;
    bool sync = false;
    int arg = 1;
    for (; arg < argc && argv[arg][0] == '-' && argv[arg][1] == '-'; ++arg) {
        const std::string option = argv[arg];
        if (option == "--check") {
            check = true;
        } else if (option == "--headers-first") {
            headersFirst = true;
        } else if (option == "--sync") {
            sync = true;
            gStartWriteBack = true;
        } else if (option == "--copy") {
            copy = true;
        } else {
            break;
        }
    }
    if (copy && argc - arg == 2) {
        return CopyFile(argv[arg], argv[arg + 1], sync);
    }
    if (copy || argc - arg != 4) {
        std::fprintf(stderr, "usage: ideal_writer [--check] [--headers-first] [--sync] OUT HEAD "
                             "TOTAL_SECTORS NAMES\n       ideal_writer [--sync] --copy OUT IN\n");
        return 2;
    }
    const std::string outName = argv[arg];
    const char* headName = argv[arg + 1];
    const long long total = std::atoll(argv[arg + 2]);
    std::vector<std::string> names;
    {
        std::ifstream list(argv[arg + 3]);
        if (!list) {
            Die("cannot open", argv[arg + 3]);
        }
        for (std::string line; std::getline(list, line);) {
            if (!line.empty()) {
                names.push_back(line);
            }
        }
    }
    const size_t count = names.size();

    // The checks come first: the directory cannot be written before every
    // image is known.
    std::vector<int> fds(count, -1);
    std::vector<struct stat> checked(check ? count : 0);
    if (check || headersFirst) {
        const size_t budget = KeepBudget();
        struct stat unused {};
        for (size_t i = 0; i < count; ++i) {
            fds[i] = CheckAtr(names[i], check, check ? checked[i] : unused);
            if (i >= budget) {
                close(fds[i]);
                fds[i] = -1;
            }
        }
    }

    const std::string writeName = sync ? outName + ".yardstick-part" : outName;
    gOut = open(writeName.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (gOut < 0) {
        Die("cannot create", writeName.c_str());
    }
    Reserve(total * 512);
    CopyHead(headName);

    for (size_t i = 0; i < count; ++i) {
        const char* name = names[i].c_str();
        if (check && fds[i] >= 0) {
            // The name must still lead to the file that was checked.
            struct stat now {};
            if (stat(name, &now) != 0 || now.st_dev != checked[i].st_dev ||
                now.st_ino != checked[i].st_ino) {
                close(fds[i]);
                fds[i] = -1;
            }
        }
        if (fds[i] < 0) {
            fds[i] = OpenOrDie(names[i]);
        }
        CopyAtr(fds[i], name);
        close(fds[i]);
    }
    // Whole sectors so far: every ATR block ends on one.
    long long written = (gWritten + static_cast<long long>(gUsed)) / 512;
    if (written > total - 600) {
        Die("more data than sectors in", argv[arg + 2]);
    }
    Fill(2 * static_cast<size_t>(total - 600 - written), 0xFF);
    Fill(2 * 600, 0x00);
    Finish(writeName, outName, sync);
    return 0;
}
