// SPDX-License-Identifier: MIT
#include "Inspect.h"

#include "ImageChecker.h"
#include "ImageLayout.h"
#include "ImageReader.h"

#include "core/LittleEndian.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <iostream>
#include <string>
#include <system_error>
#include <vector>

#ifndef CORVANE_VERSION
#define CORVANE_VERSION "unknown"
#endif

namespace inspect {

namespace {

namespace fs = std::filesystem;
using namespace layout;

const char* const kProgram = "corvane-inspect";

const char kHelp[] =
    "Usage: corvane-inspect [options] verify IMAGE\n"
    "       corvane-inspect [options] list IMAGE\n"
    "       corvane-inspect [options] extract [-f] IMAGE LIST ID OUTPUT.atr\n"
    "\n"
    "Reads a BlackBox CD image written by corvane, without changing it.\n"
    "\n"
    "Commands:\n"
    "  verify IMAGE     check every rule of the image format; print one line per\n"
    "                   problem (image sector, byte, what was expected there),\n"
    "                   then a summary line\n"
    "  list IMAGE       print the partition lists as in a layout file written by\n"
    "                   corvane -L: ID, density, sector, length and name\n"
    "  extract IMAGE LIST ID OUTPUT.atr\n"
    "                   write entry ID (1A to 6P) of partition list LIST (counted\n"
    "                   from 1) to the ATR file OUTPUT.atr, with the sectors the\n"
    "                   BlackBox shows for it\n"
    "\n"
    "IMAGE is an image file, or an image split into chunk files NAME.000,\n"
    "NAME.001, ...: name either NAME or NAME.000.\n"
    "\n"
    "Options:\n"
    "  -f, --force          extract: overwrite OUTPUT.atr if it exists\n"
    "  --chunk-sectors N    verify: expect chunk files of N 512-byte sectors\n"
    "                       (default 2097152, that is 1 GiB)\n"
    "  -h, --help           show this help and exit\n"
    "  -V, --version        show the version and exit\n"
    "\n"
    "verify prints at most 10 reports of each kind and counts the rest.\n"
    "\n"
    "Exit status: 0 when the image is sound or the command succeeded, 1 when a\n"
    "check failed or the image does not hold what was asked for, 2 for a usage\n"
    "error or a file that cannot be read or written.\n";

struct Options {
    bool force = false;
    uint64_t sectorsPerChunk = ImageWriter::kSectorsPerChunk;
    std::vector<std::string> operands;
};

int UsageError(const std::string& message) {
    std::cerr << kProgram << ": " << message << '\n'
              << "Try '" << kProgram << " --help' for more information.\n";
    return kStatusUsage;
}

int Failure(int status, const std::string& message) {
    std::cerr << kProgram << ": " << message << '\n';
    return status;
}

// A decimal number from 1 up to `max`; 0 when the text is none.
uint64_t ParseCount(const std::string& text, uint64_t max) {
    if (text.empty() || text.size() > 12) {
        return 0;
    }
    uint64_t value = 0;
    for (char c : text) {
        if (c < '0' || c > '9') {
            return 0;
        }
        value = value * 10 + static_cast<uint64_t>(c - '0');
    }
    return value <= max ? value : 0;
}

std::string Plural(uint64_t count, const std::string& word) {
    return std::to_string(count) + " " + word + (count == 1 ? "" : "s");
}

int Verify(const std::string& name, const Options& options) {
    ImageReader reader(name);
    ImageChecker checker(reader, std::cout, options.sectorsPerChunk);
    uint64_t problems = checker.Run();
    if (problems != 0) {
        std::cout << name << ": " << Plural(problems, "problem") << " found\n";
        return kStatusFailed;
    }
    uint64_t sectors = reader.GetSectorCount();
    std::cout << name << ": sound, " << Plural(sectors, "sector") << " (" << sectors / 4
              << " CD sectors), " << Plural(checker.GetListCount(), "partition list") << ", "
              << Plural(checker.GetImageCount(), "image") << '\n';
    return kStatusOk;
}

int List(const std::string& name) {
    ImageReader reader(name);
    Directory dir = ReadDirectory(reader);
    const char* const rule = "+----+-----+----------+--------+------------+\n";
    char line[128];
    for (size_t i = 0; i < dir.listSectors.size(); ++i) {
        if (i != 0) {
            std::cout << '\n';
        }
        std::cout << "+------------------------------------------------------------------"
                     "------------\n";
        std::snprintf(line, sizeof line, "| Partition List %d (Sector %llu)\n",
                      static_cast<int>(i + 1),
                      static_cast<unsigned long long>(dir.listSectors[i] * 2));
        std::cout << line << rule << "| ID | Dns |  Sector  | Length |    Name    |\n" << rule;
        for (int slot = 0; slot < PartitionList::kSlots; ++slot) {
            Entry entry = ReadEntry(reader, dir.listSectors[i], slot);
            if (entry.IsEmpty()) {
                std::snprintf(line, sizeof line, "| %s |     |          |        |            |\n",
                              SlotId(slot).c_str());
            } else {
                std::snprintf(line, sizeof line, "| %s |  %c  | %8llu | %6llu | %-10s |\n",
                              SlotId(slot).c_str(), entry.IsDoubleDensity() ? 'D' : 'S',
                              static_cast<unsigned long long>(entry.StartSector() * 2 + 1),
                              static_cast<unsigned long long>(entry.ReportedSectors()),
                              entry.Name().c_str());
            }
            std::cout << line;
        }
        std::cout << rule;
    }
    std::cout.flush();
    return kStatusOk;
}

bool IsPartOfImage(const std::string& output, const ImageReader& reader) {
    std::error_code ec;
    for (const ImageReader::Chunk& chunk : reader.GetChunks()) {
        if (fs::equivalent(output, chunk.fileName, ec)) {
            return true;
        }
    }
    return false;
}

int Extract(const std::string& name, const std::string& listText, const std::string& id,
            const std::string& output, const Options& options) {
    const int slot = ParseSlotId(id);
    if (slot < 0) {
        return UsageError("invalid entry ID '" + id + "': expected 1A to 6P");
    }
    const uint64_t listNumber = ParseCount(listText, 0xFFFF);
    if (listNumber == 0) {
        return UsageError("invalid partition list number '" + listText + "': expected 1 or more");
    }
    ImageReader reader(name);
    Directory dir = ReadDirectory(reader);
    if (listNumber > dir.numberOfLists) {
        return Failure(kStatusFailed, name + " has " + Plural(dir.numberOfLists, "partition list") +
                                          ", no partition list " + listText);
    }
    const std::string label = "entry " + SlotId(slot) + " of partition list " + listText;
    Entry entry = ReadEntry(reader, dir.listSectors[listNumber - 1], slot);
    if (entry.IsEmpty()) {
        return Failure(kStatusFailed, name + ": " + label + " is empty");
    }
    if (entry.Flags() != 0x80 && entry.Flags() != 0xA0) {
        return Failure(kStatusFailed, name + ": " + label + " has the flags " +
                                          HexBytes(entry.bytes + 11, 1) +
                                          ", it describes no image");
    }
    const uint64_t sectors = entry.ReportedSectors();
    const bool doubleDensity = entry.IsDoubleDensity();
    const uint64_t blockStart = entry.StartSector() * kSectorSize;
    if (sectors == 0 || blockStart + uint64_t(kHalfSectorSize) * (sectors + 1) > reader.GetSize()) {
        return Failure(kStatusFailed, name + ": " + label + " (start sector " +
                                          std::to_string(entry.StartSector()) + ", " +
                                          Plural(sectors, "sector") +
                                          ") does not lie inside the image");
    }

    std::error_code ec;
    if (!options.force && fs::exists(output, ec)) {
        return Failure(kStatusUsage, output + ": file exists (use -f to overwrite it)");
    }
    if (IsPartOfImage(output, reader)) {
        return Failure(kStatusUsage, output + ": refusing to overwrite the image being read");
    }
    std::FILE* file = std::fopen(output.c_str(), options.force ? "wb" : "wbx");
    if (!file) {
        return Failure(kStatusUsage, output + ": " + std::strerror(errno));
    }

    // Data size: three 128-byte boot sectors, then 256-byte sectors, for a
    // double-density image; 128 bytes per sector otherwise.
    const uint64_t dataSize = doubleDensity && sectors > kBootSectors
                                  ? uint64_t(kBootSectors) * kShortSectorSize +
                                        uint64_t(kHalfSectorSize) * (sectors - kBootSectors)
                                  : uint64_t(kShortSectorSize) * sectors;
    const uint64_t paragraphs = dataSize / 16;
    const uint16_t sectorSize = doubleDensity ? kHalfSectorSize : kShortSectorSize;
    uint8_t header[16] = {0x96, 0x02};
    PlaceIntegerLE(header + 2, 2, paragraphs);
    PlaceIntegerLE(header + 4, 2, sectorSize);
    PlaceIntegerLE(header + 6, 2, paragraphs >> 16);
    bool ok = std::fwrite(header, 1, sizeof header, file) == sizeof header;
    try {
        uint8_t half[kHalfSectorSize];
        for (uint64_t k = 1; ok && k <= sectors; ++k) {
            reader.Read(blockStart + k * kHalfSectorSize, half, sizeof half);
            size_t length = doubleDensity && k > kBootSectors ? kHalfSectorSize : kShortSectorSize;
            ok = std::fwrite(half, 1, length, file) == length;
        }
    } catch (...) {
        std::fclose(file);
        std::remove(output.c_str());
        throw;
    }
    ok = std::fclose(file) == 0 && ok;
    if (!ok) {
        std::remove(output.c_str());
        return Failure(kStatusUsage, output + ": write error");
    }
    std::cout << "extracted " << label << " (" << entry.Name() << ", " << Plural(sectors, "sector")
              << " of " << sectorSize << " bytes) to " << output << '\n';
    return kStatusOk;
}

} // namespace

int InspectMain(int argc, const char* const* argv) {
    Options options;
    bool endOfOptions = false;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (endOfOptions || arg.size() < 2 || arg[0] != '-') {
            options.operands.push_back(arg);
        } else if (arg == "--") {
            endOfOptions = true;
        } else if (arg == "-h" || arg == "--help") {
            std::cout << kHelp;
            return kStatusOk;
        } else if (arg == "-V" || arg == "--version") {
            std::cout << kProgram << " " << CORVANE_VERSION << '\n';
            return kStatusOk;
        } else if (arg == "-f" || arg == "--force") {
            options.force = true;
        } else if (arg == "--chunk-sectors" || arg.rfind("--chunk-sectors=", 0) == 0) {
            std::string value;
            if (arg.size() > 15) {
                value = arg.substr(16);
            } else if (i + 1 < argc) {
                value = argv[++i];
            } else {
                return UsageError("option '--chunk-sectors' needs a number");
            }
            options.sectorsPerChunk = ParseCount(value, uint64_t(1) << 40);
            if (options.sectorsPerChunk == 0) {
                return UsageError("invalid chunk size '" + value +
                                  "': expected a number of "
                                  "sectors, 1 or more");
            }
        } else {
            return UsageError("unknown option '" + arg + "'");
        }
    }
    if (options.operands.empty()) {
        return UsageError("no command given (verify, list or extract)");
    }
    const std::string command = options.operands[0];
    const size_t count = options.operands.size() - 1;
    const std::vector<std::string>& op = options.operands;
    if (options.force && command != "extract") {
        return UsageError("option '-f' only applies to extract");
    }
    try {
        if (command == "verify" || command == "list") {
            if (count != 1) {
                return UsageError(command + " takes one IMAGE");
            }
            return command == "verify" ? Verify(op[1], options) : List(op[1]);
        }
        if (command == "extract") {
            if (count != 4) {
                return UsageError("extract takes IMAGE LIST ID OUTPUT.atr");
            }
            return Extract(op[1], op[2], op[3], op[4], options);
        }
        return UsageError("unknown command '" + command + "'");
    } catch (const ImageReadError& error) {
        return Failure(kStatusUsage, error.what());
    } catch (const LayoutError& error) {
        return Failure(kStatusFailed,
                       op[1] + ": " + error.what() + " (corvane-inspect verify tells more)");
    }
}

} // namespace inspect
