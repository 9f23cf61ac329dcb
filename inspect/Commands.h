// SPDX-License-Identifier: MIT
// The commands of corvane-inspect on an image that is already open: verify,
// list and extract. They write their results to `out` and their complaints
// to `err`, so that they run the same from the command line and in memory.
#pragma once

#include "ImageReader.h"

#include <cstdint>
#include <functional>
#include <ostream>
#include <string>
#include <vector>

namespace inspect {

constexpr int kStatusOk = 0;
constexpr int kStatusFailed = 1; // a check failed, or the image lacks what was asked for
constexpr int kStatusUsage = 2;  // bad command line, or a file that cannot be read or written

// Checks the image; 0 when it is sound, 1 with one line per problem. The
// summary line calls the image `name`.
int Verify(ImageReader& reader, const std::string& name, uint64_t sectorsPerChunk,
           std::ostream& out);
// Prints the partition lists as a layout file does; refuses (1) a directory
// that does not follow the format.
int List(ImageReader& reader, std::ostream& out);

struct ExtractRequest {
    std::string list; // partition list number, from 1, as given
    std::string id;   // entry ID, 1A to 6P
    std::string output;
    bool force = false; // replace an existing regular file
};
// Writes one entry as an ATR file; with `memory`, appends the file's bytes
// there instead (for the fuzzer) and writes no file.
int Extract(ImageReader& reader, const ExtractRequest& request, std::ostream& out,
            std::ostream& err, std::vector<uint8_t>* memory = nullptr);

// A decimal number from 1 up to `max`; 0 when the text is none.
uint64_t ParseCount(const std::string& text, uint64_t max);

// The one line for a file that is no BlackBox CD image at all.
std::string ForeignFileLine(const std::string& name);

// Prints "corvane-inspect: " and the message on err; returns the status.
int Failure(std::ostream& err, int status, const std::string& message);

// Runs a command on the image `name`, turning a file that cannot be read
// (status 2) and a directory that cannot be followed (status 1) into a
// message on err.
int Guarded(const std::string& name, std::ostream& err, const std::function<int()>& command);

} // namespace inspect
