// SPDX-License-Identifier: MIT
// TestSupport: helpers shared by the tests: synthetic ATR images, running
// the built binaries, reading files back, hex byte tables, mounts and
// failing closes; with the scratch folders (ScratchFolder.h) and the process
// runner (ProcessRunner.h).
#pragma once

#include "AtrBuilder.h"
#include "ProcessRunner.h"
#include "ScratchFolder.h"
#include "core/FilePath.h"
#include "core/RCPtr.h"
#include "output/ImageWriter.h"

#include <cstdint>
#include <filesystem>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace testsupport {

namespace fs = std::filesystem;

// Synthetic ATR images come from the kit's one builder (kit/AtrBuilder.h).
using atrkit::AtrSectorData;
using atrkit::AtrSpec;
// Writes the image to path. A file longer than a few MiB is made sparse.
void MakeAtr(const std::string& path, const AtrSpec& spec);
// Just a 720-sector single-density image.
inline void MakeAtr(const std::string& path) {
    MakeAtr(path, AtrSpec());
}

void WriteFile(const std::string& path, const std::string& content);
std::string ReadFile(const std::string& path);
std::vector<uint8_t> ReadBytes(const std::string& path);
// Text that a program wrote in text mode (its console output, the layout
// file), with LF line ends. On Windows text mode ends every line with CR LF:
// those CRs are removed, and a line feed without one is a test failure.
std::string FromTextMode(const std::string& text);
std::string ReadTextFile(const std::string& path);
std::vector<std::string> SplitLines(const std::string& text);

// Copies the files of directory from into directory to.
void CopyFiles(const fs::path& from, const fs::path& to);

// The names of the entries of a directory.
std::set<std::string> DirectoryEntries(const fs::path& dir);

// a followed by b.
std::vector<std::string> Concat(std::vector<std::string> a, const std::vector<std::string>& b);
// text, times times over.
std::string Repeat(const std::string& text, int times);

// "96 02 0a" -> {0x96, 0x02, 0x0a}; blanks and line breaks are ignored.
std::vector<uint8_t> Hex(const std::string& text);

// Runs the built corvane binary with the arguments, in directory cwd (the
// current one when empty). After a run that reports success, the image it
// wrote is verified with corvane-inspect (ExpectImageSound), so every image
// the tests build is checked in full. `input` is as for RunProgram.
RunResult RunCorvane(const std::vector<std::string>& args, const std::string& cwd = "",
                     const std::string& input = "");
// Runs the built corvane-inspect binary with the arguments.
RunResult RunInspect(const std::vector<std::string>& args, const std::string& cwd = "",
                     const std::string& input = "");

// Runs `corvane-inspect verify` on an image (the base name of a split one)
// and records a test failure unless it reports the image sound. `single`
// reads exactly the file `image` (--single), whatever chunk files lie
// beside it.
void ExpectImageSound(const std::string& image, int32_t chunkSectors = 0,
                      const std::string& cwd = "", bool single = false);
// Overwrites bytes of an existing file at `offset`.
void PatchFile(const std::string& path, uint64_t offset, const std::vector<uint8_t>& bytes);
// The platform's null device, read as an empty standard input. Never an
// output of a test: the tests run as root, and a fault that renamed or
// replaced an output would then land on the machine's own device.
#if defined(_WIN32)
inline const char kNullDevice[] = "NUL";
#else
inline const char kNullDevice[] = "/dev/null";
#endif

// The writer of an image as a run writes one: its files, `imageName` or,
// when splitting, the chunk files that `sectors` sectors fill, opened by the
// run's own output set (OutputSet), with no input to check them against,
// and handed to the writer, which owns them from then on. Null when they
// cannot be opened: the test fails then, unless `createError` is given,
// which then holds the run's line ("error creating NAME").
RCPtr<ImageWriter> OpenImageWriter(const std::string& imageName, bool split = false,
                                   int32_t sectors = 1, int32_t sectorsPerChunk = kSectorsPerChunk,
                                   std::string* createError = nullptr);

// Makes a character device node at `path`, in a test's own folder, that
// behaves as the machine's full device (every write fails with "no space
// left": Linux's 1,7), so that "the disk is full" is tested without naming
// a system path as an output. Only root may make one, and not on a mount
// with nodev; where it cannot be made or does not behave so, nothing is
// left at `path` and the reason is returned (empty on success) for the
// test's skip message.
std::string MakeFullDevice(const std::string& path);

// A FIFO at `path` that can never block a tool (POSIX only): this object
// keeps it open for reading and writing and has put a whole ATR header into
// it, so a tool that did open it would read a header and fail some other
// way instead of waiting forever. Ready() tells that it was made.
class HarmlessFifo {
public:
    explicit HarmlessFifo(const std::string& path);
    ~HarmlessFifo();
    HarmlessFifo(const HarmlessFifo&) = delete;
    HarmlessFifo& operator=(const HarmlessFifo&) = delete;
    // Puts another header in, for the next run that might read it.
    void Refill();
    bool Ready() const { return fFd >= 0; }

private:
    int fFd = -1;
};

// A file system mounted on `mountPoint` (made if missing) for the life of
// the object: `mountArgs` are mount(8)'s arguments before the mount point,
// for example "-t tmpfs -o size=256k corvane-test" or "--bind SOURCE".
// The mount is made in a mount namespace of the test process's own (entered
// once, on first use), so it is never seen by the rest of the machine and
// ends with the process even when a test aborts; the programs a test runs
// inherit it. Mounting needs root and Linux: elsewhere Mounted() is false
// and the test skips.
class TestMount {
public:
    TestMount(const std::string& mountPoint, const std::string& mountArgs);
    ~TestMount();
    TestMount(const TestMount&) = delete;
    TestMount& operator=(const TestMount&) = delete;
    bool Mounted() const { return fMounted; }

private:
    std::string fMountPoint;
    bool fMounted = false;
};

// While the object lives, every program a test runs has the library built
// from fail_close_shim.cpp preloaded (LD_PRELOAD) with the given variables
// set, so it works on Linux only: elsewhere, or where the library is
// missing, SkipReason() says why (empty when it works), and the test skips
// with it.
class PreloadedShim {
public:
    explicit PreloadedShim(const std::vector<std::pair<std::string, std::string>>& variables);
    ~PreloadedShim();
    PreloadedShim(const PreloadedShim&) = delete;
    PreloadedShim& operator=(const PreloadedShim&) = delete;
    const std::string& SkipReason() const { return fSkipReason; }

private:
    std::string fSkipReason;
    std::vector<std::pair<std::string, std::string>> fSaved; // variable, old value
    std::vector<std::string> fUnset;                         // variables that were not set
};

// Every program a test runs has close() and fclose() fail (EIO, after
// closing as usual) for the files whose base name matches `pattern`
// (fnmatch(3); the whole path when it holds a '/'), as a close fails on NFS
// or over a full quota:
//     FailingClose failing("layout.txt");
//     if (!failing.SkipReason().empty()) GTEST_SKIP() << failing.SkipReason();
class FailingClose : public PreloadedShim {
public:
    explicit FailingClose(const std::string& pattern)
        : PreloadedShim({{"CORVANE_FAIL_CLOSE", pattern}}) {}
};

// Every program a test runs meets one fault at an exact point of its run:
// "EVENT PATTERN ACTION [ARGUMENTS]" as fail_close_shim.cpp describes, for
// example "rename cd.img signal 15" (the program sends itself SIGTERM just
// before it renames a file onto cd.img), "close cd.img.*.tmp move x cd.img"
// (another program moves x onto cd.img as the temporary is closed) or
// "rename cd.img.001 fail".
class InjectedFault : public PreloadedShim {
public:
    explicit InjectedFault(const std::string& fault) : PreloadedShim({{"CORVANE_FAULT", fault}}) {}
};

// Bytes 162-253 of a config sector whose first partition list is at sector
// 3, in hex: the signature "BlackBox ", the eight fixed records of 8 bytes,
// 00 00 80 00, the list's sector 03 00 00, then 00 00, four times 80 and six
// zero bytes. Only the checksum (bytes 254-255) follows.
inline const char kConfigSectorTail[] = "42 6C 61 63 6B 42 6F 78 20"
                                        " 08 FF FF F7 80 00 40 00"
                                        " 00 00 00 00 80 00 40 00"
                                        " 20 00 00 00 80 00 40 00"
                                        " 01 00 00 00 80 00 40 00"
                                        " 21 00 00 00 80 00 40 00"
                                        " 02 00 00 00 80 00 40 00"
                                        " 22 00 00 00 80 00 40 00"
                                        " 03 00 00 00 80 00 40 00"
                                        " 00 00 80 00 03 00 00 00 00 80 80 80 80 00 00 00 00 00 00";

// The device's checksum of a config sector's first 254 bytes (`bytes`):
// S sums the bytes modulo 256; A takes, byte by byte, A + the carry out of
// that sum + 14, then exclusive-or the byte. Gives {A, S}, bytes 254-255.
std::vector<uint8_t> ConfigChecksum(const std::vector<uint8_t>& bytes);

// What the programs add on Windows, where every name is UTF-8, to the report
// of a list line that is not UTF-8 and names no file; nothing elsewhere.
#if defined(_WIN32)
inline const std::string kNotUtf8Hint = " (this line is not UTF-8: save the list as UTF-8, or "
                                        "run chcp 65001 in cmd before a command writes it)";
#else
inline const std::string kNotUtf8Hint;
#endif

// The three banner lines every run starts with.
extern const std::vector<std::string> kBanner;

} // namespace testsupport
