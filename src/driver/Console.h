// SPDX-License-Identifier: MIT
// Console: the lines the tool prints on standard output, each flushed at
// once: the banner and usage, the plan (the listing lines and the size
// line), progress and the position check's report. The other steps print
// their own one-line messages through PrintLine.
#pragma once

#include <cstdint>
#include <string>

struct ImagePlan;

// Prints one line on standard output and flushes it at once.
void PrintLine(const std::string& line);

// The two lines that open every run except -h and -V, and an empty line.
void PrintBanner();
// The usage text of -h and of a wrong command line.
void PrintUsage();
// "corvane VERSION", the answer of -V.
void PrintVersion();

// One line of the verbose listing: the sector right-aligned in eight places,
// then the label (" : config sector", " : " and an image's path, ...).
void PrintListingLine(int32_t sector, const std::string& label);

// "calculating image layout", the listing (when verbose), the size line and,
// for an image larger than an 80-minute CD-R, a line that says so; or the
// plan's error.
void PrintPlan(const ImagePlan& plan, bool verbose);

// "finished : N%" after an image, N the share of the data and fill written.
void PrintProgress(int64_t sectorsWritten, int32_t dataAndFill);

// The two lines of an image that does not end where it was planned to.
void PrintEndMismatch(int64_t currentSector, int32_t plannedSectors, bool atSectorStart);
