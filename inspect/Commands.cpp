// SPDX-License-Identifier: MIT
// verify, list, extract and compare on an open image (Commands.h).
#include "Commands.h"

#include "ImageChecker.h"
#include "ImageLayout.h"
#include "OutputFile.h"
#include "core/ErrorObject.h"
#include "core/FilePath.h"
#include "core/LittleEndian.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <system_error>

namespace inspect {

namespace fs = std::filesystem;
using namespace layout;
using namespace rules;

namespace {

// Only a count of exactly 1 keeps the word as it is, so 0 gives "0 problems". The word passed in
// must form its plural with a plain s.
std::string Plural(uint64_t count, const std::string& word) {
    return std::to_string(count) + " " + word + (count == 1 ? "" : "s");
}

// Compares files by identity and not by the spelling of their names, so a relative path or a link
// that leads to a chunk is found too. With the error code given, a failed comparison, as for an
// output that does not exist yet, counts as "not the same file" and throws nothing. Chunks held in
// memory have no file to protect.
bool IsPartOfImage(const std::string& output, const ImageReader& reader) {
    std::error_code ec;
    for (const ImageReader::Chunk& chunk : reader.GetChunks()) {
        if (!chunk.memory && fs::equivalent(FilePath(output), FilePath(chunk.fileName), ec)) {
            return true;
        }
    }
    return false;
}

} // namespace

// Accepts digits only: a sign, a blank or a point makes the result 0, as does the text "0" itself,
// so callers test for 0 alone. Leading zeros are allowed within the 12 characters, so "007" gives
// 7. Twelve digits stay below 10^12, which keeps the sum in the loop from overflowing 64 bits
// before it is compared with `max`.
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

std::string ForeignFileLine(const std::string& name) {
    return name +
           ": not a BlackBox CD image: neither the \"BlackBox \" signature of a config "
           "sector nor the info line \"" +
           std::string(kInfoFirstLine) + "\"";
}

int Failure(std::ostream& err, int status, const std::string& message) {
    err << "corvane-inspect: " << message << '\n';
    return status;
}

// The command's own status passes through unchanged. Only these three exception types become a
// message and a status; others go on to the caller. The name is put in front of layout errors
// only, so the other two messages must say by themselves what they are about.
int Guarded(const std::string& name, std::ostream& err, const std::function<int()>& command) {
    try {
        return command();
    } catch (const ImageReadError& error) {
        return Failure(err, kStatusUsage, error.what());
    } catch (const DescriptorLimitError& error) {
        // Not even one file of the list could be kept open: the limit of
        // open files is too low for the run, a file error like any other.
        return Failure(err, kStatusUsage, error.GetMessage());
    } catch (const LayoutError& error) {
        return Failure(err, kStatusFailed,
                       name + ": " + error.what() + " (corvane-inspect verify tells more)");
    }
}

// The checker must have run before it is asked anything. The foreign test comes ahead of the
// problem count, so that a file given by mistake ends with the one line that says so and not with
// a number of problems.
int Verify(ImageReader& reader, const std::string& name, uint64_t sectorsPerChunk,
           std::ostream& out) {
    ImageChecker checker(reader, out, sectorsPerChunk);
    const uint64_t problems = checker.Run();
    if (checker.IsForeign()) {
        out << ForeignFileLine(name) << '\n';
        return kStatusFailed;
    }
    if (problems != 0) {
        out << name << ": " << Plural(problems, "problem") << " found\n";
        return kStatusFailed;
    }
    // Reached only without problems. An image of 1200 sectors is reported as 300 CD sectors.
    const uint64_t sectors = checker.GetImageSectors();
    out << name << ": sound, " << Plural(sectors, "sector") << " (" << sectors / kSectorsPerCdSector
        << " CD sectors), " << Plural(checker.GetListCount(), "partition list") << ", "
        << Plural(checker.GetImageCount(), "image") << '\n';
    return kStatusOk;
}

// The directory is read before the first line is printed, so one that cannot be followed leaves no
// half-finished table heading behind. Entries are read one at a time while printing.
int List(ImageReader& reader, std::ostream& out) {
    const Directory dir = ReadDirectory(reader);
    const char* const rule = "+----+-----+----------+--------+------------+\n";
    char line[128];
    for (size_t i = 0; i < dir.listSectors.size(); ++i) {
        if (i != 0) {
            out << '\n';
        }
        out << "+------------------------------------------------------------------"
               "------------\n";
        // Image sectors have 512 bytes, but the table counts in units of 256, hence the doubling:
        // a list at image sector 3 is printed as sector 6.
        std::snprintf(line, sizeof line, "| Partition List %d (Sector %llu)\n",
                      static_cast<int>(i + 1),
                      static_cast<unsigned long long>(dir.listSectors[i] * 2));
        out << line << rule << "| ID | Dns |  Sector  | Length |    Name    |\n" << rule;
        for (int slot = 0; slot < kSlotsPerList; ++slot) {
            const Entry entry = ReadEntry(reader, dir.listSectors[i], slot);
            if (entry.IsEmpty()) {
                std::snprintf(line, sizeof line, "| %s |     |          |        |            |\n",
                              SlotId(slot).c_str());
            } else {
                // The first half sector of a block is fill, so Atari sector 1 lies one half sector
                // further on: a block starting at image sector 11 is printed as 11 * 2 + 1 = 23.
                std::snprintf(line, sizeof line, "| %s |  %c  | %8llu | %6llu | %-10s |\n",
                              SlotId(slot).c_str(), entry.IsDoubleDensity() ? 'D' : 'S',
                              static_cast<unsigned long long>(entry.StartSector() * 2 + 1),
                              static_cast<unsigned long long>(entry.ReportedSectors()),
                              entry.Name().c_str());
            }
            out << line;
        }
        out << rule;
    }
    out.flush();
    return kStatusOk;
}

// Everything that can be refused is checked before the output is opened: first the request's own
// text, then the directory, then the entry. A refused request therefore leaves an existing output
// file as it was.
int Extract(ImageReader& reader, const ExtractRequest& request, std::ostream& out,
            std::ostream& err, std::vector<uint8_t>* memory) {
    const std::string& name = reader.GetName();
    const int slot = ParseSlotId(request.id);
    if (slot < 0) {
        return Failure(err, kStatusUsage,
                       "invalid entry ID '" + request.id + "': expected 1A to 6P");
    }
    const uint64_t listNumber = ParseCount(request.list, 0xFFFF);
    if (listNumber == 0) {
        return Failure(err, kStatusUsage,
                       "invalid partition list number '" + request.list + "': expected 1 to 65535");
    }
    const Directory dir = ReadDirectory(reader);
    if (listNumber > dir.numberOfLists) {
        return Failure(err, kStatusFailed,
                       name + " has " + Plural(dir.numberOfLists, "partition list") +
                           ", no partition list " + request.list);
    }
    const std::string label = "entry " + SlotId(slot) + " of partition list " + request.list;
    // List numbers count from 1, the vector from 0. The two checks above keep the index from
    // wrapping below 0 or passing the number of lists.
    const Entry entry = ReadEntry(reader, dir.listSectors[listNumber - 1], slot);
    if (entry.IsEmpty()) {
        return Failure(err, kStatusFailed, name + ": " + label + " is empty");
    }
    // The flags must match one of the two values exactly, since the density decides how many bytes
    // of each half sector are copied below.
    if (entry.Flags() != kFlagsSingleDensity && entry.Flags() != kFlagsDoubleDensity) {
        return Failure(err, kStatusFailed,
                       name + ": " + label + " has the flags " +
                           HexBytes(entry.bytes + kFlagsOffset, 1) + ", it describes no image");
    }
    const uint64_t sectors = entry.ReportedSectors();
    const bool doubleDensity = entry.IsDoubleDensity();
    const uint64_t blockStart = entry.StartSector() * kSectorSize;
    // The extra half sector is the fill in front of Atari sector 1: 720 sectors need 721 * 256 =
    // 184,576 bytes from the start of the block. Later reads rely on this check.
    if (sectors == 0 || blockStart + uint64_t(kHalfSectorSize) * (sectors + 1) > reader.GetSize()) {
        return Failure(err, kStatusFailed,
                       name + ": " + label + " (start sector " +
                           std::to_string(entry.StartSector()) + ", " + Plural(sectors, "sector") +
                           ") does not lie inside the image");
    }
    // Must come before the output is opened, and holds even with `force`, because the sectors are
    // still to be read from those chunk files.
    if (!memory && IsPartOfImage(request.output, reader)) {
        return Failure(err, kStatusUsage,
                       request.output + ": refusing to overwrite the image being read");
    }

    uint8_t header[kAtrHeaderSize];
    AtrHeader(doubleDensity, sectors, header);
    // Used for the closing message only; the first three sectors of a double-density image are
    // still written with 128 bytes.
    const int sectorSize = doubleDensity ? kHalfSectorSize : kShortSectorSize;
    // The header, then the Atari sectors from their half sectors, read and
    // written a run of them at a time: the 128-byte ones are packed
    // together in place.
    auto copy = [&](const std::function<bool(const uint8_t*, size_t)>& write) {
        constexpr uint64_t kRun = 128;
        std::vector<uint8_t> run(kRun * kHalfSectorSize);
        bool ok = write(header, sizeof header);
        for (uint64_t k0 = 1; ok && k0 <= sectors; k0 += kRun) {
            const uint64_t count = std::min(kRun, sectors - k0 + 1);
            // Counting k0 from 1 skips the fill half sector: the first run starts 256 bytes into
            // the block.
            reader.Read(blockStart + k0 * kHalfSectorSize, run.data(), count * kHalfSectorSize);
            size_t packed = 0;
            for (uint64_t k = k0; k < k0 + count; ++k) {
                const size_t length = AtrSectorLength(doubleDensity, k);
                // The target never lies beyond the source, so going forward overwrites no sector
                // still to be moved. In a double-density image sector 4 moves from offset 768 to
                // 384, while in later runs source and target are the same, which memmove allows
                // and memcpy does not.
                std::memmove(run.data() + packed, run.data() + (k - k0) * kHalfSectorSize, length);
                packed += length;
            }
            ok = write(run.data(), packed);
        }
        return ok;
    };
    // This sink cannot refuse data, so there is no result to test. Bytes already in the vector
    // stay in front, and nothing is printed.
    if (memory) {
        copy([memory](const uint8_t* data, size_t size) {
            memory->insert(memory->end(), data, data + size);
            return true;
        });
        return kStatusOk;
    }
    // Commit decides whether the extraction succeeded. A read error of the image is not caught
    // here: it leaves the block without a Commit and is left to the caller, such as Guarded.
    try {
        OutputFile file(request.output, request.force);
        copy([&file](const uint8_t* data, size_t size) { return file.Write(data, size); });
        if (!file.Commit()) {
            return Failure(err, kStatusUsage, request.output + ": write error");
        }
    } catch (const OutputError& error) {
        return Failure(err, kStatusUsage, error.what());
    }
    out << "extracted " << label << " (" << entry.Name() << ", " << Plural(sectors, "sector")
        << " of " << sectorSize << " bytes) to " << request.output << '\n';
    return kStatusOk;
}

} // namespace inspect
