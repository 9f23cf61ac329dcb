// SPDX-License-Identifier: MIT
#include "TestSupport.h"

#include "driver/OutputSet.h"
#include "output/ImageFiles.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <random>
#include <sstream>
#include <stdexcept>

#if defined(_WIN32)
#include <windows.h>
#else
#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#endif
#if defined(__linux__)
#include <sched.h>
#include <sys/mount.h>
#include <sys/sysmacros.h>
#endif

namespace testsupport {

// The output set is a local that dies on return, so the files have to pass to the writer through
// MakeWriter before then. The settings carry just the name, the split choice and the chunk size;
// `sectors` matters for the list of file names.
RCPtr<ImageWriter> OpenImageWriter(const std::string& imageName, bool split, int32_t sectors,
                                   int32_t sectorsPerChunk, std::string* createError) {
    Settings settings;
    settings.imageName = imageName;
    settings.split = split;
    settings.sectorsPerChunk = sectorsPerChunk;
    OutputSet outputs(settings, ImageFileNames(imageName, split, sectors, sectorsPerChunk));
    if (!outputs.Open()) {
        // A caller that passes `createError` expects the failure and checks the line itself, so
        // nothing is recorded against the test here. On success the string is left as it was.
        if (createError) {
            *createError = outputs.CreateError();
            return RCPtr<ImageWriter>();
        }
        ADD_FAILURE() << "cannot open the outputs of " << imageName << ": "
                      << outputs.CreateError();
        return RCPtr<ImageWriter>();
    }
    return outputs.MakeWriter();
}

// The last, empty entry is the blank line after the two text lines; SplitLines keeps it when more
// output follows, so expected output can be built as Concat(kBanner, ...).
const std::vector<std::string> kBanner = {
    "Corvane V0.13 (c) 2026 the Corvane developers",
    "BlackBox CD images from ATR disk images; idea by the BlackBox users",
    "",
};

// Writes header, sectors and padding through the stream, then sets the final length by resizing.
// The spec may contradict itself on purpose, so that damaged images come from the same code as
// good ones.
void MakeAtr(const std::string& path, const AtrSpec& spec) {
    const std::vector<uint8_t> header = atrkit::AtrHeader(spec);
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(header.data()), std::streamsize(header.size()));
    // Length wanted after the 16-byte header. A negative lengthDelta can push it below zero, which
    // means that part of the header goes too.
    int64_t total = atrkit::AtrDataLength(spec) + spec.lengthDelta;
    // 8 MiB of real data at most; with 128-byte sectors the loop below ends after 65,536 of them.
    const int64_t kSparseFrom = 8 << 20;
    int64_t written = 0;
    for (uint32_t k = 1; k <= spec.sectors && written < total; ++k) {
        if (written >= kSparseFrom) {
            break; // the rest stays a hole; tests of huge images only validate
        }
        std::vector<uint8_t> data = AtrSectorData(spec, k);
        // The last sector is cut where the file must end: 720 sectors of 128 bytes with a delta of
        // -1 give a total of 92,159, so sector 720 gets 127 bytes.
        int64_t n = std::min<int64_t>(int64_t(data.size()), total - written);
        out.write(reinterpret_cast<const char*>(data.data()), n);
        written += n;
    }
    // Reached with bytes to add when the length exceeds what the sectors fill, as with a positive
    // lengthDelta. The filler differs from a hole's zeros only up to the sparse limit.
    while (written < total && written < kSparseFrom) {
        out.put(char(atrkit::kAtrExtraByte));
        ++written;
    }
    // Closed first, because bytes still in the stream's buffer would otherwise land after the
    // resize and spoil the length.
    out.close();
    if (total > written) {
        fs::resize_file(path, uint64_t(16 + total));
    } else if (total < 0) {
        // A total of -1 leaves 15 bytes, a truncated header; anything below -16 is held at an
        // empty file.
        fs::resize_file(path, uint64_t(std::max<int64_t>(0, 16 + total)));
    }
}

// Binary mode keeps "\n" a single byte on Windows too, so file sizes and offsets are the same on
// every platform.
void WriteFile(const std::string& path, const std::string& content) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << content;
}

// A file that cannot be opened reads as an empty string, so a test that must tell a missing file
// from an empty one has to check for existence itself.
std::string ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

std::vector<uint8_t> ReadBytes(const std::string& path) {
    std::string s = ReadFile(path);
    return std::vector<uint8_t>(s.begin(), s.end());
}

std::string FromTextMode(const std::string& text) {
#if defined(_WIN32)
    std::string plain;
    for (size_t i = 0; i < text.size(); ++i) {
        // Both bytes of a pair are consumed here, so the check below sees only bare line feeds.
        // "a\r\nb\n" becomes "a\nb\n" with one failure recorded; a CR without a line feed after it
        // is kept.
        if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') {
            plain += '\n';
            ++i;
            continue;
        }
        if (text[i] == '\n') {
            ADD_FAILURE() << "a line feed without a carriage return in text mode output";
        }
        plain += text[i];
    }
    return plain;
#else
    return text;
#endif
}

std::string ReadTextFile(const std::string& path) {
    return FromTextMode(ReadFile(path));
}

// A final line feed adds no empty line: "a\n" and "a" both give one line, "a\n\nb" gives three,
// and empty text gives none.
std::vector<std::string> SplitLines(const std::string& text) {
    std::vector<std::string> lines;
    std::string line;
    std::istringstream in(text);
    while (std::getline(in, line)) {
        lines.push_back(line);
    }
    return lines;
}

void CopyFiles(const fs::path& from, const fs::path& to) {
    // One by one: MinGW's recursive fs::copy takes every pair of files on
    // one drive for the same file (Windows gives them no inode number).
    for (const auto& entry : fs::directory_iterator(from)) {
        // `to` must exist already. A subdirectory in `from`, or a name already present in `to`,
        // makes copy_file throw.
        fs::copy_file(entry.path(), to / entry.path().filename());
    }
}

// The set makes comparisons independent of the order in which the system lists entries.
// Subdirectories appear by name but are not entered.
std::set<std::string> DirectoryEntries(const fs::path& dir) {
    std::set<std::string> names;
    for (const auto& entry : fs::directory_iterator(dir)) {
        names.insert(entry.path().filename().string());
    }
    return names;
}

std::vector<std::string> Concat(std::vector<std::string> a, const std::vector<std::string>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

std::string Repeat(const std::string& text, int times) {
    std::string result;
    for (int i = 0; i < times; ++i) {
        result += text;
    }
    return result;
}

// Blanks are what separates the bytes: "9602" without one is a single number, of which only the
// low byte 02 is kept. A token that does not start as a hex number makes stoul throw.
std::vector<uint8_t> Hex(const std::string& text) {
    std::vector<uint8_t> bytes;
    std::istringstream in(text);
    std::string token;
    while (in >> token) {
        bytes.push_back(static_cast<uint8_t>(std::stoul(token, nullptr, 16)));
    }
    return bytes;
}

std::vector<uint8_t> ConfigChecksum(const std::vector<uint8_t>& bytes) {
    unsigned a = 0;
    unsigned s = 0;
    for (uint8_t b : bytes) {
        // Taken before the sum is reduced, or the carry would be lost. For FF 02: the first byte
        // gives s = FF and a = 0E ^ FF = F1; the second sums to 101, so carry = 1, s = 01 and a =
        // (F1 + 1 + 14) & FF = 00, then ^ 02 = 02. The result is {02, 01}.
        const unsigned carry = (s + b) >> 8;
        s = (s + b) & 0xFF;
        a = ((a + carry + 14) & 0xFF) ^ b;
    }
    return {uint8_t(a), uint8_t(s)};
}

HarmlessFifo::HarmlessFifo(const std::string& path) {
#if !defined(_WIN32)
    if (mkfifo(path.c_str(), 0600) == 0) {
        // Holding both ends lets a tool's open return at once, whichever end it wants. O_NONBLOCK
        // keeps our own writes from waiting on a full pipe, and O_CLOEXEC keeps the descriptor out
        // of the programs the test runs.
        fFd = open(path.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
    }
    Refill();
#else
    (void)path;
#endif
}

void HarmlessFifo::Refill() {
#if !defined(_WIN32)
    std::vector<uint8_t> header = Hex("96 02 18 00 80 00 00 00 00 00 00 00 00 00 00 00");
    // Headers that nobody read stay queued, so each call adds 16 bytes. If a header cannot be
    // written whole, the descriptor is given up and Ready() turns false.
    if (fFd >= 0 && write(fFd, header.data(), header.size()) != 16) {
        close(fFd);
        fFd = -1;
    }
#endif
}

HarmlessFifo::~HarmlessFifo() {
#if !defined(_WIN32)
    if (fFd >= 0) {
        close(fFd);
    }
#endif
}

std::string MakeFullDevice(const std::string& path) {
#if defined(__linux__)
    if (geteuid() != 0) {
        return "only root may make a device node";
    }
    // mknod refuses a path that exists, so this return leaves whatever was there untouched.
    if (mknod(path.c_str(), S_IFCHR | 0600, makedev(1, 7)) != 0) {
        return std::string("cannot make a device node here: ") + std::strerror(errno);
    }
    // A mount with nodev refuses to open it; check that a write really
    // fails as a full disk does.
    int fd = open(path.c_str(), O_WRONLY | O_CLOEXEC);
    bool full = false;
    if (fd >= 0) {
        // errno is read before close() can change it. If the open failed, `full` stays false and
        // the node is removed below.
        full = write(fd, "x", 1) < 0 && errno == ENOSPC;
        close(fd);
    }
    if (!full) {
        unlink(path.c_str());
        return "a device node made here does not act as a full disk (a nodev mount?)";
    }
    return "";
#else
    (void)path;
    return "device nodes are only made on Linux";
#endif
}

#if defined(__linux__)
namespace {
// A mount namespace of this process's own, with every mount private to it,
// so that what the tests mount never reaches the machine's namespace.
bool InPrivateMountNamespace() {
    // The static runs this once and keeps the answer for the whole process. The order matters: a
    // new namespace starts with the old one's propagation settings, so until "/" is made private
    // recursively, a mount could still spread back to the machine.
    static const bool entered = geteuid() == 0 && unshare(CLONE_NEWNS) == 0 &&
                                mount("none", "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0;
    return entered;
}
} // namespace
#endif

TestMount::TestMount(const std::string& mountPoint, const std::string& mountArgs)
    : fMountPoint(mountPoint) {
    std::error_code ec;
    fs::create_directories(FilePath(mountPoint), ec);
#if defined(__linux__)
    if (InPrivateMountNamespace()) {
        // `mountArgs` is left unquoted so that the shell splits it into separate options; the
        // mount point is quoted because it is one argument. A folder that could not be made above
        // shows up here as a failed mount.
        fMounted = RunCommand("mount " + mountArgs + " " + ShellQuote(mountPoint)).status == 0;
    }
#else
    (void)mountArgs;
#endif
}

// The TempDir holding the mount point should be declared before this object, so that the unmount
// comes first. Otherwise its remove_all would descend into the mounted files, which for a bind
// mount are the source's own.
TestMount::~TestMount() {
    if (fMounted) {
        RunCommand("umount " + ShellQuote(fMountPoint));
    }
}

PreloadedShim::PreloadedShim(const std::vector<std::pair<std::string, std::string>>& variables) {
#if defined(__linux__) && defined(CORVANE_FAIL_CLOSE_LIBRARY)
    // The loader merely warns about a missing preload and runs the program anyway, so the fault
    // would silently never happen. Returning here leaves the environment unchanged, with nothing
    // to restore.
    if (!fs::exists(CORVANE_FAIL_CLOSE_LIBRARY)) {
        fSkipReason = "the fault library " CORVANE_FAIL_CLOSE_LIBRARY " is not built";
        return;
    }
    // The old options are copied into `values` before any setenv, which may invalidate this
    // pointer. "a=1" becomes "a=1:verify_asan_link_order=0"; unset or empty gives the addition
    // alone.
    const char* asan = std::getenv("ASAN_OPTIONS");
    // A sanitized program wants its runtime loaded first; the preloaded
    // library comes before it, which is sound here (it is not sanitized).
    std::vector<std::pair<std::string, std::string>> values = {
#if defined(CORVANE_PRELOAD_THROUGH_QEMU)
        {"QEMU_SET_ENV", "LD_PRELOAD=" CORVANE_FAIL_CLOSE_LIBRARY},
#else
        {"LD_PRELOAD", CORVANE_FAIL_CLOSE_LIBRARY},
#endif
        {"ASAN_OPTIONS",
         std::string(asan ? asan : "") + (asan && *asan ? ":" : "") + "verify_asan_link_order=0"},
    };
    // The names should differ from each other and from those above: a repeated one would have its
    // already changed value saved as the old one.
    values.insert(values.end(), variables.begin(), variables.end());
    for (const auto& value : values) {
        // Set and unset variables are remembered apart, since an empty value is not the same as
        // none. The changes are made in the test's own process, which is already loaded, and reach
        // the programs it starts later.
        if (const char* old = std::getenv(value.first.c_str())) {
            fSaved.emplace_back(value.first, old);
        } else {
            fUnset.push_back(value.first);
        }
        setenv(value.first.c_str(), value.second.c_str(), 1);
    }
#else
    (void)variables;
    fSkipReason = "faults are made by a preloaded library (LD_PRELOAD): Linux only";
#endif
}

PreloadedShim::~PreloadedShim() {
#if defined(__linux__)
    for (const auto& saved : fSaved) {
        setenv(saved.first.c_str(), saved.second.c_str(), 1);
    }
    for (const std::string& name : fUnset) {
        unsetenv(name.c_str());
    }
#endif
}

void ExpectImageSound(const std::string& image, int32_t chunkSectors, const std::string& cwd,
                      bool single) {
    std::vector<std::string> args;
    if (chunkSectors > 0) {
        args = {"--chunk-sectors", std::to_string(chunkSectors)};
    }
    if (single) {
        args.push_back("--single");
    }
    // The "--" keeps an image name that begins with a dash from being read as an option. With
    // `chunkSectors` 0 the tool's own default applies.
    RunResult verify = RunInspect(Concat(args, {"verify", "--", image}), cwd);
    EXPECT_EQ(verify.status, 0) << "corvane-inspect verify " << image << ":\n"
                                << verify.out << verify.err;
}

RunResult RunInspect(const std::vector<std::string>& args, const std::string& cwd,
                     const std::string& input) {
    return RunProgram(CORVANE_INSPECT_BINARY, args, cwd, input);
}

void PatchFile(const std::string& path, uint64_t offset, const std::vector<uint8_t>& bytes) {
    // Opening for input as well as output keeps the existing contents; output alone would truncate
    // the file. A missing file is not created: the open fails and the assertion below reports it.
    std::fstream file(path, std::ios::in | std::ios::out | std::ios::binary);
    file.seekp(static_cast<std::streamoff>(offset));
    file.write(reinterpret_cast<const char*>(bytes.data()),
               static_cast<std::streamsize>(bytes.size()));
    // A fatal assertion leaves only this helper; the calling test goes on unless it checks for the
    // failure.
    ASSERT_TRUE(file.good()) << path;
}

RunResult RunCorvane(const std::vector<std::string>& args, const std::string& cwd,
                     const std::string& input) {
    RunResult result = RunProgram(CORVANE_BINARY, args, cwd, input);
    // After a successful run the image name is the last argument.
    if (result.status == 0 && result.out.find("\nsuccessfully created ") != std::string::npos &&
        !args.empty()) {
        // A split image is reported as NAME.xxx; a plain one is checked as
        // exactly the file written, even beside chunk files of that name.
        const bool split =
            result.out.find("\nsuccessfully created " + args.back() + ".xxx") != std::string::npos;
        // The same `cwd` is passed because the image name may be relative to it. An unsound image
        // is recorded as a test failure, while the caller still gets the result of the run itself.
        ExpectImageSound(args.back(), 0, cwd, !split);
    }
    return result;
}

} // namespace testsupport
