// SPDX-License-Identifier: MIT
// One ATR disk image named in a file list, judged by the rules corvane uses
// to take it into an image or leave it out, and read back sector by sector
// for a comparison with the image's data.
// The rules themselves are in FormatRules.h.
#pragma once

#include <cstdint>
#include <fstream>
#include <string>
#include <vector>

class AtrSource {
public:
    // Checks the image at `path` (the file list line as written).
    explicit AtrSource(const std::string& path);

    const std::string& GetPath() const { return fPath; }
    // Empty when corvane takes the image; otherwise corvane's message for
    // leaving it out, such as "not an ATR-Image" (rules::JudgeAtr).
    const std::string& GetRefusal() const { return fRefusal; }
    bool IsUsable() const { return fRefusal.empty(); }

    bool IsDoubleDensity() const { return fIsDoubleDensity; }
    // Atari sectors stored in the file.
    uint32_t GetSectors() const { return fSectors; }
    // Atari sectors the BlackBox is shown: at least 720.
    uint32_t GetReportedSectors() const;
    // Bytes of Atari sector k (from 1) in the file: 128 or 256.
    size_t SectorLength(uint32_t k) const;

    // Opens the file for reading its sectors from sector 1 on. Throws
    // ImageReadError when it cannot be opened.
    std::ifstream OpenSectors() const;
    // Reads sectors `first` to `first + count - 1` from `in`, which stands at
    // sector `first`, into `data`, one after the other as the file holds
    // them. Throws ImageReadError when the file ends early.
    void ReadSectors(std::istream& in, uint32_t first, uint32_t count,
                     std::vector<uint8_t>& data) const;

private:
    std::string fPath;
    std::string fRefusal;
    bool fIsDoubleDensity = false;
    uint32_t fSectors = 0;
};
