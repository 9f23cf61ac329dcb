// SPDX-License-Identifier: MIT
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <random>
#include <sstream>
#include <stdexcept>

#if !defined(_WIN32)
#include <sys/wait.h>
#endif

namespace testsupport {

const std::vector<std::string> kBanner = {
    "Corvane V0.13 (c) 2026 the Corvane developers",
    "BlackBox CD images from ATR disk images; idea by the BlackBox users",
    "",
};

TempDir::TempDir() {
    std::random_device rd;
    for (int attempt = 0; attempt < 100; ++attempt) {
        fs::path candidate = fs::temp_directory_path() / ("corvane-test-" + std::to_string(rd()));
        std::error_code ec;
        if (fs::create_directory(candidate, ec)) {
            fPath = candidate;
            return;
        }
    }
    throw std::runtime_error("cannot create a temporary directory");
}

TempDir::~TempDir() {
    std::error_code ec;
    fs::remove_all(fPath, ec);
}

std::vector<uint8_t> AtrSectorData(const AtrSpec& spec, uint32_t k) {
    size_t length = (spec.sectorSize == 256 && k >= 4) ? 256 : 128;
    std::vector<uint8_t> data(length);
    for (size_t i = 0; i < length; ++i) {
        data[i] = static_cast<uint8_t>(k * 31 + i * 7 + (k >> 8) + spec.seed * 101);
    }
    return data;
}

void MakeAtr(const std::string& path, const AtrSpec& spec) {
    int64_t dataLength;
    if (spec.sectorSize == 256) {
        dataLength = spec.sectors <= 3 ? 128 * int64_t(spec.sectors)
                                       : 384 + 256 * (int64_t(spec.sectors) - 3);
    } else {
        dataLength = int64_t(spec.sectorSize) * spec.sectors;
    }
    int64_t paragraphs = spec.paragraphs;
    if (paragraphs < 0) {
        int64_t headerSize = dataLength;
        if (spec.sectorSize == 256 && spec.sizeAsFull256) {
            headerSize = 256 * int64_t(spec.sectors);
        }
        paragraphs = headerSize / 16;
    }
    uint8_t header[16] = {spec.signature0,           spec.signature1,
                          uint8_t(paragraphs),       uint8_t(paragraphs >> 8),
                          uint8_t(spec.sectorSize),  uint8_t(spec.sectorSize >> 8),
                          uint8_t(paragraphs >> 16), uint8_t(paragraphs >> 24)};
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(header), sizeof header);
    int64_t total = dataLength + spec.lengthDelta;
    const int64_t kSparseFrom = 8 << 20;
    int64_t written = 0;
    for (uint32_t k = 1; k <= spec.sectors && written < total; ++k) {
        if (written >= kSparseFrom) {
            break; // the rest stays a hole; tests of huge images only validate
        }
        std::vector<uint8_t> data = (spec.sectorSize == 128 || spec.sectorSize == 256)
                                        ? AtrSectorData(spec, k)
                                        : std::vector<uint8_t>(spec.sectorSize, uint8_t(k));
        int64_t n = std::min<int64_t>(int64_t(data.size()), total - written);
        out.write(reinterpret_cast<const char*>(data.data()), n);
        written += n;
    }
    while (written < total && written < kSparseFrom) {
        out.put(char(0xA5));
        ++written;
    }
    out.close();
    if (total > written) {
        fs::resize_file(path, uint64_t(16 + total));
    } else if (total < 0) {
        fs::resize_file(path, uint64_t(std::max<int64_t>(0, 16 + total)));
    }
}

void WriteFile(const std::string& path, const std::string& content) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << content;
}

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

std::vector<std::string> SplitLines(const std::string& text) {
    std::vector<std::string> lines;
    std::string line;
    std::istringstream in(text);
    while (std::getline(in, line)) {
        lines.push_back(line);
    }
    return lines;
}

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

std::vector<uint8_t> Hex(const std::string& text) {
    std::vector<uint8_t> bytes;
    std::istringstream in(text);
    std::string token;
    while (in >> token) {
        bytes.push_back(static_cast<uint8_t>(std::stoul(token, nullptr, 16)));
    }
    return bytes;
}

std::string ShellQuote(const std::string& arg) {
    std::string quoted = "'";
    for (char c : arg) {
        if (c == '\'') {
            quoted += "'\\''";
        } else {
            quoted += c;
        }
    }
    return quoted + "'";
}

RunResult RunCommand(const std::string& commandLine, const std::string& cwd) {
    TempDir capture;
    std::string outFile = capture / "stdout";
    std::string errFile = capture / "stderr";
    std::string command;
    if (!cwd.empty()) {
        command = "cd " + ShellQuote(cwd) + " && ";
    }
    command += commandLine + " </dev/null >" + ShellQuote(outFile) + " 2>" + ShellQuote(errFile);
    int raw = std::system(command.c_str());
    RunResult result;
#if defined(_WIN32)
    result.status = raw;
#else
    result.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : 128 + WTERMSIG(raw);
#endif
    result.out = ReadFile(outFile);
    result.err = ReadFile(errFile);
    return result;
}

void ExpectImageSound(const std::string& image, int32_t chunkSectors, const std::string& cwd) {
    std::string command = ShellQuote(CORVANE_INSPECT_BINARY);
    if (chunkSectors > 0) {
        command += " --chunk-sectors " + std::to_string(chunkSectors);
    }
    command += " verify -- " + ShellQuote(image);
    RunResult verify = RunCommand(command, cwd);
    EXPECT_EQ(verify.status, 0) << "corvane-inspect verify " << image << ":\n"
                                << verify.out << verify.err;
}

RunResult RunCorvane(const std::vector<std::string>& args, const std::string& cwd) {
    std::string command = ShellQuote(CORVANE_BINARY);
    for (const std::string& arg : args) {
        command += " " + ShellQuote(arg);
    }
    RunResult result = RunCommand(command, cwd);
    // After a successful run the image name is the last argument.
    if (result.status == 0 && result.out.find("\nsuccessfully created ") != std::string::npos &&
        !args.empty()) {
        ExpectImageSound(args.back(), 0, cwd);
    }
    return result;
}

} // namespace testsupport
