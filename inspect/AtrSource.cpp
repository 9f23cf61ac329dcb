// SPDX-License-Identifier: MIT
#include "AtrSource.h"

#include "FormatRules.h"
#include "ImageReader.h"

#include "LittleEndian.h"

#include <algorithm>
#include <filesystem>
#include <system_error>

namespace {

constexpr size_t kHeaderSize = 16;
constexpr uint32_t kMinimumReportedSectors = rules::kMinimumReportedSectors;
// The partition entry's length field holds the reported sectors + 1.
constexpr uint32_t kMaximumReportedSectors = rules::kLengthMask - 1;
constexpr int64_t kBootSectorBytes = rules::kBootSectors * rules::kShortSectorSize;

} // namespace

AtrSource::AtrSource(const std::string& path) : fPath(path) {
    // corvane opens regular files only: a directory, a FIFO or a device is
    // refused as one that cannot be opened.
    namespace fs = std::filesystem;
    std::error_code ec;
    fs::file_status status = fs::status(path, ec);
    const std::string openError = "error opening " + path;
    if (ec || !fs::is_regular_file(status)) {
        fRefusal = openError;
        return;
    }
    std::ifstream file(path, std::ios::binary);
    if (!file) {
        fRefusal = openError;
        return;
    }
    uint8_t header[kHeaderSize];
    file.read(reinterpret_cast<char*>(header), kHeaderSize);
    if (static_cast<size_t>(file.gcount()) != kHeaderSize) {
        fRefusal = "error reading ATR-Image";
        return;
    }
    if (header[0] != 0x96 || header[1] != 0x02) {
        fRefusal = "not an ATR-Image";
        return;
    }
    const uint64_t sectorSize = PickIntegerLE(header + 4, 2);
    // The size in bytes keeps 32 bits: the top four bits of the paragraph
    // count are lost, as they are in corvane.
    const uint32_t paragraphs =
        static_cast<uint32_t>(PickIntegerLE(header + 2, 2) | PickIntegerLE(header + 6, 2) << 16);
    uint64_t size = static_cast<uint32_t>(paragraphs * 16u);
    if (size < kBootSectorBytes) {
        fRefusal = "illegal ATR image";
        return;
    }
    int64_t expectedLength;
    if (sectorSize == 128) {
        fSectors = static_cast<uint32_t>(size / 128);
        expectedLength = int64_t(kHeaderSize) + 128 * int64_t(fSectors);
    } else if (sectorSize == 256) {
        fIsDoubleDensity = true;
        // A size ending in 0x80 counts the boot sectors as stored (128 bytes
        // each); one ending in 0x00 counts them as 256 bytes each.
        if (size % 256 == 128) {
            size += kBootSectorBytes;
        } else if (size % 256 != 0) {
            fRefusal = "illegal ATR image";
            return;
        }
        fSectors = static_cast<uint32_t>(size / 256);
        expectedLength = int64_t(kHeaderSize) + kBootSectorBytes + 256 * (int64_t(fSectors) - 3);
    } else {
        fRefusal = "illegal ATR image";
        return;
    }
    uintmax_t length = fs::file_size(path, ec);
    if (ec || static_cast<int64_t>(length) < expectedLength) {
        fRefusal = "truncated ATR file";
        return;
    }
    if (GetReportedSectors() > kMaximumReportedSectors) {
        fRefusal = "ATR image too large";
    }
}

uint32_t AtrSource::GetReportedSectors() const {
    return std::max(fSectors, kMinimumReportedSectors);
}

size_t AtrSource::SectorLength(uint32_t k) const {
    return fIsDoubleDensity && k > rules::kBootSectors ? rules::kHalfSectorSize
                                                       : rules::kShortSectorSize;
}

std::ifstream AtrSource::OpenSectors() const {
    std::ifstream in(fPath, std::ios::binary);
    in.seekg(static_cast<std::streamoff>(kHeaderSize));
    if (!in) {
        throw ImageReadError(fPath + ": cannot open for reading");
    }
    return in;
}

void AtrSource::ReadSectors(std::istream& in, uint32_t first, uint32_t count,
                            std::vector<uint8_t>& data) const {
    size_t bytes = 0;
    for (uint32_t k = first; k < first + count; ++k) {
        bytes += SectorLength(k);
    }
    data.resize(std::max(data.size(), bytes));
    in.read(reinterpret_cast<char*>(data.data()), static_cast<std::streamsize>(bytes));
    if (static_cast<size_t>(in.gcount()) != bytes) {
        throw ImageReadError(fPath + ": read error (the file is shorter than it was)");
    }
}
