// SPDX-License-Identifier: MIT
// Helpers shared by the tests: scratch directories, synthetic ATR images,
// running the built binary, reading files back, hex byte tables.
#pragma once

#include "core/FilePath.h"

#include <cstdint>
#include <filesystem>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace testsupport {

namespace fs = std::filesystem;

// A fresh directory, removed with everything in it at the end of the test.
// A death test's child process runs the test again from its start and dies
// inside it, so it never removes what it made: there each TempDir is the
// one the test's own process made at the same point, and left to it.
class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    const fs::path& Path() const { return fPath; }
    // Path of a file inside the directory, as a string. Names are UTF-8 on
    // every platform, as the programs take them.
    std::string operator/(const std::string& name) const {
        return (fPath / FilePath(name)).u8string();
    }

private:
    fs::path fPath;
    bool fOwned = true;
};

// Describes a synthetic ATR image. The data of Atari sector k (from 1) is a
// pattern that depends on k and the byte offset, so misplaced sectors show.
struct AtrSpec {
    uint16_t sectorSize = 128;  // 128 or 256 (or anything, to test rejection)
    uint32_t sectors = 720;     // N
    bool sizeAsFull256 = false; // 256-byte images: header counts 3 boot sectors as 256
    int64_t lengthDelta = 0;    // bytes added to (or, negative, cut from) the data
    int64_t paragraphs = -1;    // header paragraph count; -1: derived from the above
    uint8_t signature0 = 0x96;
    uint8_t signature1 = 0x02;
    uint8_t seed = 0; // varies the data pattern between images
};

// The bytes of Atari sector k (128 or 256 of them) as MakeAtr writes them.
std::vector<uint8_t> AtrSectorData(const AtrSpec& spec, uint32_t k);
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

struct RunResult {
    int status = -1;
    std::string out; // standard output
    std::string err; // standard error
    std::vector<std::string> Lines() const { return SplitLines(out); }
};

// Runs a program with the arguments, in directory cwd (the current one when
// empty), with standard input read from the file `input` (an empty one when
// `input` is empty), and captures both output streams
// and the exit status. No shell is involved: every argument reaches the
// program exactly as given (on Windows through the quoting rules that the C
// runtime undoes when it splits its command line). The status of a program
// ended by a signal is 128 plus the signal number.
RunResult RunProgram(const std::string& program, const std::vector<std::string>& args,
                     const std::string& cwd = "", const std::string& input = "");

// A program started as RunProgram starts it, that runs while the test goes
// on: for tests that interrupt a run. The destructor waits for its end.
class RunningProgram {
public:
    RunningProgram(const std::string& program, const std::vector<std::string>& args,
                   const std::string& cwd = "", const std::string& input = "");
    ~RunningProgram();
    RunningProgram(const RunningProgram&) = delete;
    RunningProgram& operator=(const RunningProgram&) = delete;

    // What a user's Ctrl-C does: SIGINT on POSIX systems; on Windows
    // Ctrl-Break, the console event that reaches a process group of its own.
    bool Interrupt();
    // Waits until its standard output holds `text` (true), or it ended or
    // a minute passed without it (false): for a test that acts at a point
    // of the run that it has reported, not after a guessed delay.
    bool WaitForOutput(const std::string& text);
#if !defined(_WIN32)
    // Sends it a signal; true when that was possible.
    bool SendSignal(int signal);
#endif
    // Interrupt, or why not: empty when it was sent. Where that cannot be
    // done for a reason of the platform (Wine runs the tests without a
    // console) `skip` is set, and the test should skip rather than fail.
    std::string InterruptOrReason(bool& skip);
    // Waits for the end and gives its status and output.
    RunResult Wait();

private:
    TempDir fCapture;
    std::string fOutFile;
    std::string fErrFile;
#if defined(_WIN32)
    void* fProcess = nullptr;
    unsigned long fId = 0;
#else
    long fPid = -1;
#endif
    bool fDone = false;
    RunResult fResult;
};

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
// Runs a command line through the POSIX shell, capturing both streams; for
// the few system commands (mount) that tests of POSIX-only cases need.
RunResult RunCommand(const std::string& commandLine, const std::string& cwd = "");
std::string ShellQuote(const std::string& arg);
// The command line that makes a Windows program's C runtime see exactly
// these arguments (backslashes doubled only before a quote).
std::string WindowsCommandLine(const std::vector<std::string>& args);

// The platform's null device, read as an empty standard input. Never an
// output of a test: the tests run as root, and a fault that renamed or
// replaced an output would then land on the machine's own device.
#if defined(_WIN32)
inline const char kNullDevice[] = "NUL";
#else
inline const char kNullDevice[] = "/dev/null";
#endif

// Makes a character device node at `path`, in a test's own folder, that
// behaves as the machine's full device (every write fails with "no space
// left": Linux's 1,7), so that "the disk is full" is tested without naming
// a system path as an output. Only root may make one, and not on a mount
// with nodev; where it cannot be made or does not behave so, nothing is
// left at `path` and the reason is returned (empty on success) for the
// test's skip message.
std::string MakeFullDevice(const std::string& path);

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

// While the object lives, every program a test runs has close() and
// fclose() fail (EIO, after closing as usual) for the files whose base name
// matches `pattern` (fnmatch(3); the whole path when it holds a '/'), as a
// close fails on NFS or over a full quota. It preloads the library built
// from fail_close_shim.cpp, so it works on Linux only: elsewhere, or where
// the library is missing, SkipReason() says why (empty when it works), and
// the test skips with it:
//     FailingClose failing("layout.txt");
//     if (!failing.SkipReason().empty()) GTEST_SKIP() << failing.SkipReason();
class FailingClose {
public:
    explicit FailingClose(const std::string& pattern);
    ~FailingClose();
    FailingClose(const FailingClose&) = delete;
    FailingClose& operator=(const FailingClose&) = delete;
    const std::string& SkipReason() const { return fSkipReason; }

private:
    std::string fSkipReason;
    std::vector<std::pair<std::string, std::string>> fSaved; // variable, old value
    std::vector<std::string> fUnset;                         // variables that were not set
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

// The three banner lines every run starts with.
extern const std::vector<std::string> kBanner;

} // namespace testsupport
