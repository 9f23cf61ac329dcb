// SPDX-License-Identifier: MIT
// AtrBuilder: the one builder of synthetic ATR disk images, for the tests,
// the fuzzers and the sample generator. An ATR file is a 16-byte header
// (signature 0x96 0x02, the data's size in 16-byte paragraphs, low 16 bits
// at byte 2 and high 16 bits at byte 6, the sector size at byte 4, the rest
// zero) and then the sectors; in a 256-byte image the first three (boot)
// sectors keep 128 bytes.
#pragma once

#include <cstdint>
#include <vector>

namespace atrkit {

// Describes a synthetic ATR image. The data of Atari sector k (from 1) is a
// pattern that depends on k and the byte offset, so misplaced sectors show.
struct AtrSpec {
    uint16_t sectorSize = 128;  // 128 or 256 (or anything, to test rejection)
    uint32_t sectors = 720;     // N
    bool sizeAsFull256 = false; // 256-byte images: header counts 3 boot sectors as 256
    int64_t lengthDelta = 0;    // bytes added to (or, negative, cut from) the data
    int64_t paragraphs = -1;    // header paragraph count; -1: derived from the above
    uint8_t signature0 = 0x96;
    uint8_t signature1 = 0x02;
    uint8_t seed = 0; // varies the data pattern between images
};

// The length of Atari sector k.
uint32_t AtrSectorLength(const AtrSpec& spec, uint32_t k);
// The length of all N sectors, before lengthDelta.
int64_t AtrDataLength(const AtrSpec& spec);
// The bytes of Atari sector k: the pattern for 128- and 256-byte images,
// k in every byte for any other sector size.
std::vector<uint8_t> AtrSectorData(const AtrSpec& spec, uint32_t k);
// The 16 bytes of the header.
std::vector<uint8_t> AtrHeader(const AtrSpec& spec);
// The byte added where lengthDelta makes the data longer.
constexpr uint8_t kAtrExtraByte = 0xA5;
// The whole file in memory: header, sectors, lengthDelta applied.
std::vector<uint8_t> AtrBytes(const AtrSpec& spec);

} // namespace atrkit
