// SPDX-License-Identifier: MIT
// AtrBuilder: synthetic ATR images (AtrBuilder.h).
#include "AtrBuilder.h"

#include <algorithm>

namespace atrkit {

uint32_t AtrSectorLength(const AtrSpec& spec, uint32_t k) {
    return spec.sectorSize == 256 && k <= 3 ? 128 : spec.sectorSize;
}

// Closed form of the sum of AtrSectorLength over sectors 1 to N, where 384 is 3 * 128: 720 sectors
// of 256 give 384 + 256 * 717 = 183,936. Widening to 64 bits before multiplying keeps large images
// from wrapping.
int64_t AtrDataLength(const AtrSpec& spec) {
    if (spec.sectorSize == 256) {
        return spec.sectors <= 3 ? 128 * int64_t(spec.sectors)
                                 : 384 + 256 * (int64_t(spec.sectors) - 3);
    }
    return int64_t(spec.sectorSize) * spec.sectors;
}

std::vector<uint8_t> AtrSectorData(const AtrSpec& spec, uint32_t k) {
    if (spec.sectorSize != 128 && spec.sectorSize != 256) {
        return std::vector<uint8_t>(spec.sectorSize, uint8_t(k));
    }
    std::vector<uint8_t> data(AtrSectorLength(spec, k));
    for (size_t i = 0; i < data.size(); ++i) {
        // The sum wraps modulo 256. k * 31 alone repeats every 256 sectors; k >> 8 makes sector
        // 257 differ from sector 1.
        data[i] = static_cast<uint8_t>(k * 31 + i * 7 + (k >> 8) + spec.seed * 101);
    }
    return data;
}

std::vector<uint8_t> AtrHeader(const AtrSpec& spec) {
    int64_t paragraphs = spec.paragraphs;
    if (paragraphs < 0) {
        int64_t headerSize = AtrDataLength(spec);
        // From three sectors up, the header then claims 384 bytes (24 paragraphs) more than
        // AtrBytes writes.
        if (spec.sectorSize == 256 && spec.sizeAsFull256) {
            headerSize = 256 * int64_t(spec.sectors);
        }
        // Rounds down, so a remainder below 16 bytes is dropped.
        paragraphs = headerSize / 16;
    }
    std::vector<uint8_t> header(16, 0);
    header[0] = spec.signature0;
    header[1] = spec.signature1;
    header[2] = uint8_t(paragraphs);
    header[3] = uint8_t(paragraphs >> 8);
    header[4] = uint8_t(spec.sectorSize);
    header[5] = uint8_t(spec.sectorSize >> 8);
    header[6] = uint8_t(paragraphs >> 16);
    header[7] = uint8_t(paragraphs >> 24);
    return header;
}

std::vector<uint8_t> AtrBytes(const AtrSpec& spec) {
    std::vector<uint8_t> bytes = AtrHeader(spec);
    for (uint32_t k = 1; k <= spec.sectors; ++k) {
        const std::vector<uint8_t> data = AtrSectorData(spec, k);
        bytes.insert(bytes.end(), data.begin(), data.end());
    }
    // The header is already built, so it still states the length before lengthDelta. A cut stops
    // at the 16 header bytes, however large it is.
    if (spec.lengthDelta < 0) {
        const size_t cut = static_cast<size_t>(-spec.lengthDelta);
        bytes.resize(bytes.size() - std::min(cut, bytes.size() - 16));
    } else {
        bytes.resize(bytes.size() + static_cast<size_t>(spec.lengthDelta), kAtrExtraByte);
    }
    return bytes;
}

} // namespace atrkit
