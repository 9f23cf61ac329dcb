// SPDX-License-Identifier: MIT
#include "FuzzSupport.h"

#include "AtrBuilder.h"

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <system_error>

#if !defined(_WIN32)
#include <unistd.h>
#endif

namespace fuzzsupport {

namespace {

int ProcessId() {
#if defined(_WIN32)
    return 0;
#else
    return static_cast<int>(getpid());
#endif
}

// Removes every scratch directory when the process ends normally.
struct ScratchDirs {
    std::map<std::string, fs::path> dirs;
    // Errors are dropped through ec, since an exception leaving a destructor would end the
    // process. After Fail nothing is removed: abort runs no destructors, so the scratch files of a
    // failed run stay on disk.
    ~ScratchDirs() {
        for (const auto& entry : dirs) {
            std::error_code ec;
            fs::remove_all(entry.second, ec);
        }
    }
};

ScratchDirs& Dirs() {
    static ScratchDirs dirs;
    return dirs;
}

} // namespace

// The returned reference stays valid through later calls, since a std::map does not move its
// elements when others are added.
const fs::path& ScratchDir(const std::string& purpose) {
    auto& dirs = Dirs().dirs;
    auto it = dirs.find(purpose);
    if (it != dirs.end()) {
        return it->second;
    }
    fs::path path =
        fs::temp_directory_path() / ("corvane-fuzz-" + purpose + "-" + std::to_string(ProcessId()));
    // A directory left by an earlier process with the same number goes first. Failing to remove it
    // is ignored, but create_directories throws on an error.
    std::error_code ec;
    fs::remove_all(path, ec);
    fs::create_directories(path);
    return dirs.emplace(purpose, path).first->second;
}

void WriteBytes(const fs::path& path, const uint8_t* data, size_t size) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
    // Closing flushes the buffer, so a write error that shows up only then still reaches the check
    // below.
    out.close();
    FUZZ_REQUIRE(!out.fail(), "cannot write scratch file " + path.string());
}

void WriteBytes(const fs::path& path, const std::string& text) {
    WriteBytes(path, reinterpret_cast<const uint8_t*>(text.data()), text.size());
}

std::vector<uint8_t> ReadBytes(const fs::path& path) {
    // Opening at the end makes tellg give the length. A file that cannot be opened gives an empty
    // vector, just as an empty file does.
    std::ifstream in(path, std::ios::binary | std::ios::ate);
    std::vector<uint8_t> bytes;
    if (!in) {
        return bytes;
    }
    bytes.resize(static_cast<size_t>(in.tellg()));
    in.seekg(0);
    in.read(reinterpret_cast<char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    FUZZ_REQUIRE(in.good() || bytes.empty(), "cannot read " + path.string());
    return bytes;
}

std::vector<uint8_t> AtrImage(uint16_t sectorSize, uint32_t sectors, int64_t headerBytes,
                              int64_t lengthDelta, uint8_t signature0) {
    atrkit::AtrSpec spec;
    spec.sectorSize = sectorSize;
    spec.sectors = sectors;
    // The header counts units of 16 bytes: 768 becomes 48. The -1 mark is passed on by itself,
    // since -1 / 16 would give 0.
    spec.paragraphs = headerBytes < 0 ? -1 : headerBytes / 16;
    spec.lengthDelta = lengthDelta;
    spec.signature0 = signature0;
    return atrkit::AtrBytes(spec);
}

void Fail(const std::string& message) {
    std::fprintf(stderr, "fuzz check failed: %s\n", message.c_str());
    std::fflush(stderr);
    std::abort();
}

namespace {
struct Reach {
    const char* target = nullptr;
    const char* what = nullptr;
    uint64_t count = 0;
};
Reach gReach;

void PrintReach() {
    std::fprintf(stderr, "fuzz reach: %s: %llu inputs %s\n", gReach.target,
                 static_cast<unsigned long long>(gReach.count), gReach.what);
    std::fflush(stderr);
}
} // namespace

// Later calls do nothing, so a target may call this for each input. The pointers are kept, not the
// text: both strings must last until PrintReach runs at exit, as literals do.
void DeclareReach(const char* target, const char* what) {
    if (gReach.target) {
        return;
    }
    std::atexit(PrintReach);
    gReach.target = target;
    gReach.what = what;
}

void CountReach() {
    ++gReach.count;
}

void SilenceStdout() {
#if defined(_WIN32)
    FUZZ_REQUIRE(std::freopen("NUL", "w", stdout) != nullptr, "cannot silence standard output");
#else
    FUZZ_REQUIRE(std::freopen("/dev/null", "w", stdout) != nullptr,
                 "cannot silence standard output");
#endif
}

} // namespace fuzzsupport
