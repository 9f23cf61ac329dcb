// SPDX-License-Identifier: MIT
// make_sample_atrs: writes a few small synthetic ATR disk images and a file
// list naming them, for trying corvane without any real disk images.
//
//   make_sample_atrs [--] DIRECTORY
//
// The images hold generated patterns only: sector 1 of every image starts
// with the text "CORVANE SAMPLE" and a description of the image, and every
// other sector holds its own sector number and a byte pattern derived from
// it. The output is the same on every run and every platform.

#include "AtrBuilder.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <system_error>
#include <vector>

namespace {

struct Sample {
    const char* fileName;
    const char* description;
    uint32_t sectors;
    uint32_t sectorSize; // 128 or 256
};

// Single, enhanced and double density, and one short image that the tool
// pads to 720 sectors.
const Sample kSamples[] = {
    {"single.atr", "SINGLE DENSITY, 720 SECTORS OF 128 BYTES", 720, 128},
    {"enhanced.atr", "ENHANCED DENSITY, 1040 SECTORS OF 128 BYTES", 1040, 128},
    {"double.atr", "DOUBLE DENSITY, 720 SECTORS OF 256 BYTES", 720, 256},
    {"small.atr", "SMALL IMAGE, 40 SECTORS OF 128 BYTES", 40, 128},
};

// The file list: three images in the first partition list, a partition
// break, then the small image and the single density one again.
const char* const kFileList[] = {
    "single.atr", "enhanced.atr", "double.atr", "--", "small.atr", "single.atr",
};

const char* const kFileListName = "samples.txt";

atrkit::AtrSpec Spec(const Sample& sample) {
    atrkit::AtrSpec spec;
    spec.sectorSize = static_cast<uint16_t>(sample.sectorSize);
    spec.sectors = sample.sectors;
    return spec;
}

// In a double density image the first three (boot) sectors keep 128 bytes.
uint32_t SectorLength(const Sample& sample, uint32_t sector) {
    return atrkit::AtrSectorLength(Spec(sample), sector);
}

// The 16-byte ATR header, from the test kit's one ATR builder.
std::vector<uint8_t> Header(const Sample& sample) {
    return atrkit::AtrHeader(Spec(sample));
}

// Sector 1 carries the sample text; every other sector starts with its
// number (low byte first) and continues with a pattern.
std::vector<uint8_t> SectorData(const Sample& sample, uint32_t sector) {
    std::vector<uint8_t> data(SectorLength(sample, sector), 0);
    if (sector == 1) {
        std::string text = std::string("CORVANE SAMPLE\n") + sample.description + "\n";
        std::memcpy(data.data(), text.data(), std::min(text.size(), data.size()));
        return data;
    }
    data[0] = static_cast<uint8_t>(sector & 0xFF);
    data[1] = static_cast<uint8_t>((sector >> 8) & 0xFF);
    for (size_t i = 2; i < data.size(); ++i) {
        data[i] = static_cast<uint8_t>((sector * 7 + i) & 0xFF);
    }
    return data;
}

bool WriteSample(const std::filesystem::path& directory, const Sample& sample) {
    std::filesystem::path path = directory / sample.fileName;
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    std::vector<uint8_t> header = Header(sample);
    out.write(reinterpret_cast<const char*>(header.data()),
              static_cast<std::streamsize>(header.size()));
    for (uint32_t k = 1; k <= sample.sectors; ++k) {
        std::vector<uint8_t> data = SectorData(sample, k);
        out.write(reinterpret_cast<const char*>(data.data()),
                  static_cast<std::streamsize>(data.size()));
    }
    out.close();
    if (!out) {
        std::fprintf(stderr, "make_sample_atrs: cannot write %s\n", path.string().c_str());
        return false;
    }
    return true;
}

bool WriteFileList(const std::filesystem::path& directory) {
    std::filesystem::path path = directory / kFileListName;
    // Binary mode, so that the list has plain line feeds on every platform.
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    for (const char* line : kFileList) {
        out << line << '\n';
    }
    out.close();
    if (!out) {
        std::fprintf(stderr, "make_sample_atrs: cannot write %s\n", path.string().c_str());
        return false;
    }
    return true;
}

// What --help prints: what the program writes, and how to call it.
const char* const kHelp[] = {
    "Usage: make_sample_atrs [--] DIRECTORY",
    "Writes four small synthetic ATR disk images for trying corvane without",
    "disk images of your own (single.atr, enhanced.atr and double.atr: single,",
    "enhanced and double density; small.atr: 40 sectors), and samples.txt, a",
    "file list naming them in two partition lists, into DIRECTORY, which is",
    "made if it is missing. Files of those names there are replaced. Then, in",
    "DIRECTORY:  corvane samples.txt demo.img",
    "",
    "  -h, --help  show this text and exit",
    "  --          end the options (for a DIRECTORY that begins with a minus)",
};

void PrintUsage(FILE* to) {
    std::fprintf(to, "%s\n", kHelp[0]);
}

} // namespace

int main(int argc, char** argv) {
    // Options first: an argument that begins with a minus sign is an
    // option, never the folder (so --help makes no folder named --help).
    int first = 1;
    for (; first < argc && argv[first][0] == '-'; ++first) {
        const std::string arg = argv[first];
        if (arg == "--") {
            ++first;
            break;
        }
        if (arg == "-h" || arg == "--help") {
            for (const char* line : kHelp) {
                std::printf("%s\n", line);
            }
            return 0;
        }
        std::fprintf(stderr, "make_sample_atrs: unknown option '%s'\n", argv[first]);
        PrintUsage(stderr);
        return 2;
    }
    if (argc - first != 1) {
        PrintUsage(stderr);
        return 2;
    }
    const char* const name = argv[first];
    std::filesystem::path directory(name);
    std::error_code ec;
    std::filesystem::create_directories(directory, ec);
    if (ec) {
        std::fprintf(stderr, "make_sample_atrs: cannot create %s: %s\n", name,
                     ec.message().c_str());
        return 1;
    }
    for (const Sample& sample : kSamples) {
        if (!WriteSample(directory, sample)) {
            return 1;
        }
    }
    if (!WriteFileList(directory)) {
        return 1;
    }
    std::printf("sample ATR images and %s written to %s\n", kFileListName, name);
    return 0;
}
