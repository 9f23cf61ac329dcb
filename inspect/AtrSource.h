// SPDX-License-Identifier: MIT
// One ATR disk image named in a file list, judged by the rules corvane uses
// to take it into an image or leave it out, and read back sector by sector
// for a comparison with the image's data.
// The rules themselves are in FormatRules.h.
//
// The file is opened once: the check keeps it open for the comparison, as
// many as the system lets the run keep (InputFile::Keep); the others are
// opened again by name when they are compared.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

class InputFile;

namespace inspect {

class AtrSource {
public:
    // Checks the image at `path` (the file list line as written).
    explicit AtrSource(const std::string& path);
    AtrSource(AtrSource&& other) noexcept;
    AtrSource& operator=(AtrSource&& other) noexcept;
    AtrSource(const AtrSource&) = delete;
    AtrSource& operator=(const AtrSource&) = delete;
    ~AtrSource();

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

    // The file's sectors, read front to back in large blocks.
    class Sectors {
    public:
        Sectors(Sectors&&) noexcept;
        ~Sectors();
        // Reads the next `count` sectors, from sector `first` on, one after
        // the other as the file holds them; their bytes stay valid until the
        // next read. Throws ImageReadError when the file ends early.
        const uint8_t* Read(uint32_t first, uint32_t count);

    private:
        friend class AtrSource;
        Sectors(const AtrSource& source, std::unique_ptr<InputFile> file,
                std::vector<uint8_t>& buffer);

        const AtrSource& fSource;
        std::unique_ptr<InputFile> fFile;
        std::vector<uint8_t>& fBuffer;
        bool fAtHeader = true; // the header is read with the first sectors
    };
    // Opens the file for reading its sectors from sector 1 on, through
    // `buffer`: the file kept open since the check, or else the file the
    // name leads to now. Throws ImageReadError when it cannot be opened.
    Sectors OpenSectors(std::vector<uint8_t>& buffer);

private:
    std::string fPath;
    std::string fRefusal;
    bool fIsDoubleDensity = false;
    uint32_t fSectors = 0;
    int fKept = -1; // the file kept open since the check (InputFile::Keep)
};

} // namespace inspect
