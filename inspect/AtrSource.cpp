// SPDX-License-Identifier: MIT
// One ATR image of a file list, judged by the rules corvane uses (AtrSource.h).
#include "AtrSource.h"

#include "FormatRules.h"
#include "ImageReader.h"
#include "core/FilePath.h"

#include <algorithm>
#include <filesystem>
#include <system_error>

AtrSource::AtrSource(const std::string& path) : fPath(path) {
    // corvane opens regular files only: a directory, a FIFO or a device is
    // refused as one that cannot be opened.
    namespace fs = std::filesystem;
    std::error_code ec;
    const fs::path file = FilePath(path);
    const fs::file_status status = fs::status(file, ec);
    const std::string openError = "error opening " + path;
    if (ec || !fs::is_regular_file(status)) {
        fRefusal = openError;
        return;
    }
    std::ifstream in(file, std::ios::binary);
    if (!in) {
        fRefusal = openError;
        return;
    }
    uint8_t header[rules::kAtrHeaderSize];
    in.read(reinterpret_cast<char*>(header), sizeof header);
    const uintmax_t length = fs::file_size(file, ec);
    const rules::AtrVerdict verdict =
        rules::JudgeAtr(header, static_cast<size_t>(in.gcount()), ec ? 0 : uint64_t(length));
    fRefusal = verdict.refusal;
    fIsDoubleDensity = verdict.doubleDensity;
    fSectors = verdict.sectors;
}

uint32_t AtrSource::GetReportedSectors() const {
    return static_cast<uint32_t>(rules::ReportedSectors(fSectors));
}

size_t AtrSource::SectorLength(uint32_t k) const {
    return rules::AtrSectorLength(fIsDoubleDensity, k);
}

std::ifstream AtrSource::OpenSectors() const {
    std::ifstream in(FilePath(fPath), std::ios::binary);
    in.seekg(static_cast<std::streamoff>(rules::kAtrHeaderSize));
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
