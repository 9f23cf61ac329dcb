// SPDX-License-Identifier: MIT
// Console: the lines the tool prints (see Console.h).
#include "driver/Console.h"

#include "driver/ImagePlan.h"

#include <cstdio>

namespace {

// Formats the plan and the writer's counters as text on standard output. The functions keep no
// state, so lines appear in the order of the calls, and all of them pass through PrintLine.
// PrintPlan reads a finished ImagePlan, and which of its lines appear depends on plan.blocks,
// plan.error and verbose.
constexpr int32_t kImageSectorsPerMiB = 2048;
// 64 bits wide because byte counts outgrow 32: an image of 16777216 sectors is 4194304 CD sectors,
// or 8589934592 bytes.
constexpr int64_t kCdSectorBytes = 2048;

const char* const kUsage[] = {
    "Usage: corvane [options] filelist imagename",
    "Options:",
    "  -v           verbose output",
    "  -s           split image into 1GB chunks",
    "  -l filename  write BlackBox CD layout to file, with the paths as in the list",
    "  -L filename  write BlackBox CD layout, filenames only",
    "  -e           if an image is left out, stop (status 1) and write nothing",
    "  -h, --help   show this usage text and exit",
    "  -V           show the version and exit (also --version)",
    "  filelist     textfile containing list of ATR-images",
    "               one filename per line, '--' to begin new partition list",
    "               '-' reads the list from standard input",
    "               a folder: its *.atr files by name, each folder a new list",
    "  imagename    name of CD image",
};

} // namespace

void PrintLine(const std::string& line) {
    // Written by length, not as a format, so a % in an image's path prints unchanged.
    std::fwrite(line.data(), 1, line.size(), stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
}

void PrintBanner() {
    // CORVANE_VERSION must be a string literal, since it is joined to its neighbours at compile
    // time.
    PrintLine("Corvane V" CORVANE_VERSION " (c) 2026 the Corvane developers");
    PrintLine("BlackBox CD images from ATR disk images; idea by the BlackBox users");
    PrintLine("");
}

void PrintUsage() {
    for (const char* line : kUsage) {
        PrintLine(line);
    }
}

void PrintVersion() {
    PrintLine("corvane " CORVANE_VERSION);
}

void PrintListingLine(int32_t sector, const std::string& label) {
    char number[16];
    std::snprintf(number, sizeof number, "%8d", static_cast<int>(sector));
    PrintLine(number + label);
}

void PrintPlan(const ImagePlan& plan, bool verbose) {
    // PlanImage leaves the blocks empty only when there are too many partition lists, so there is
    // no layout to announce.
    if (plan.blocks.empty()) {
        PrintLine(plan.error);
        return;
    }
    if (verbose) {
        PrintLine("");
    }
    PrintLine("calculating image layout");
    if (verbose) {
        for (const PlannedBlock& planned : plan.blocks) {
            for (uint32_t line = 0; line < planned.ListingLines(); ++line) {
                // A refused image is the last block and never got a start sector. Comparing
                // addresses finds it, which needs the loop variable to stay a reference.
                const bool refused = !plan.error.empty() && &planned == &plan.blocks.back();
                PrintListingLine(refused ? plan.refusedSector : planned.ListingSector(line),
                                 planned.Label(line));
            }
        }
    }
    // The totals below are still 0 in a refused plan, so printing ends here, after the listing.
    if (!plan.error.empty()) {
        PrintLine(plan.error);
        return;
    }
    if (verbose) {
        PrintListingLine(plan.dataSectors, "   total data sectors");
        PrintLine(std::to_string(plan.fillSectors + kTrailerSectors) +
                  " padding sectors will be appended");
        PrintLine("");
    }
    // The size in MiB (2048 image sectors) rounded to the nearest, halves up.
    PrintLine("total image size is " +
              std::to_string((plan.totalSectors + kImageSectorsPerMiB / 2) / kImageSectorsPerMiB) +
              "MB (" + std::to_string(CdSectors(plan)) + " CD sectors)");
    // Only a notice: plan.error stays empty, and BuildImage still writes the image.
    if (!FitsOnCdr(plan)) {
        const int64_t cdSectors = CdSectors(plan);
        PrintLine(
            "the image does not fit on an 80-minute CD-R: it has " + std::to_string(cdSectors) +
            " CD sectors (" + std::to_string(cdSectors * kCdSectorBytes) + " bytes), the disc " +
            std::to_string(kCdrSectors) + " (" + std::to_string(kCdrSectors * kCdSectorBytes) +
            " bytes), and burning adds some more");
    }
}

void PrintProgress(int64_t sectorsWritten, int32_t dataAndFill) {
    // Multiplying first keeps the integer division useful: 500 of 900 sectors gives 50000 / 900 =
    // 55. FillSectors makes the divisor at least 600.
    PrintLine("finished : " + std::to_string(sectorsWritten * 100 / dataAndFill) + "%");
}

void PrintEndMismatch(int64_t currentSector, int32_t plannedSectors, bool atSectorStart) {
    PrintLine("current sector mismatch: is " + std::to_string(currentSector) + " should be " +
              std::to_string(plannedSectors));
    PrintLine(std::string("is at sector start: ") + (atSectorStart ? "yes" : "no"));
}
