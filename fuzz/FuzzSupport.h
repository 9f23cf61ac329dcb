// SPDX-License-Identifier: MIT
// Helpers shared by the fuzz targets: a scratch directory per process,
// synthetic ATR images, whole-file reads and writes, and a failure report
// that stops the fuzzer with a crash it records.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace fuzzsupport {

namespace fs = std::filesystem;

// A fresh directory named after `purpose` and the process, created on the
// first call for that purpose and removed at exit.
const fs::path& ScratchDir(const std::string& purpose);

void WriteBytes(const fs::path& path, const uint8_t* data, size_t size);
void WriteBytes(const fs::path& path, const std::string& text);
std::vector<uint8_t> ReadBytes(const fs::path& path);

// The bytes of a synthetic ATR image, from the test kit's builder
// (tests/kit/AtrBuilder.h): `sectors` sectors of `sectorSize`
// bytes (the first three only 128 bytes when sectorSize is 256), the header
// counting `headerBytes` bytes of data (-1: the data's true length), and
// `lengthDelta` bytes added to or cut from the data.
std::vector<uint8_t> AtrImage(uint16_t sectorSize, uint32_t sectors, int64_t headerBytes = -1,
                              int64_t lengthDelta = 0, uint8_t signature0 = 0x96);

// Prints the message to standard error and aborts, which libFuzzer reports
// as a crash together with the input that caused it.
[[noreturn]] void Fail(const std::string& message);

} // namespace fuzzsupport

// Stops with the message when the condition does not hold; the message is
// only put together then, so checks in loops stay cheap.
#define FUZZ_REQUIRE(condition, message)                                                           \
    do {                                                                                           \
        if (!(condition)) {                                                                        \
            ::fuzzsupport::Fail(message);                                                          \
        }                                                                                          \
    } while (false)

namespace fuzzsupport {

// Redirects standard output to the null device: the tool's messages only
// slow a fuzzer down.
void SilenceStdout();

// A fuzzer that never reaches the code it is for proves nothing, however
// long it runs. A target declares what its inputs must reach; CountReach
// counts each input that reached it, and at the end of the process one line
// "fuzz reach: TARGET: N inputs WHAT" goes to standard error, which CI reads
// and fails when N is 0.
void DeclareReach(const char* target, const char* what);
void CountReach();

} // namespace fuzzsupport
