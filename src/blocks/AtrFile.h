// SPDX-License-Identifier: MIT
// The block of one ATR disk image: validated when it is made, copied into the
// CD image one Atari sector per 256-byte half sector when it is written.
//
// In the CD image the block holds, in half sectors: one fill half sector,
// Atari sectors 1..N, then F fill half sectors, so that Atari sector k lies in
// half sector k and the block ends on a whole sector. Images of fewer than
// 720 sectors are filled up to 720.
#pragma once

#include "blocks/CDBlock.h"

#include <cstdint>
#include <string>

class AtrFile : public CDBlock {
public:
    // The device's length field holds sector count + 1 in 18 bits.
    static constexpr uint32_t kMaxReportedSectors = (1u << 18) - 2;

    // Opens and checks the image; throws an ErrorObject when it is unusable.
    explicit AtrFile(const char* path);

    bool IsAtrFile() override { return true; }
    void WriteData(RCPtr<ImageWriter>& writer) override;

    const char* GetPath() const { return fPath.c_str(); }
    // The part after the last backslash or forward slash, or the whole path.
    const char* GetFileName() const;
    // Fills exactly 10 bytes: upper-cased printable characters of the file
    // name without its ".atr", then zero bytes. No terminator is added.
    void GetShortName(uint8_t* out) const;
    bool IsDoubleDensity() const { return fIsDoubleDensity; }
    uint32_t GetNumberOfSectors() const { return fNumberOfSectors; }

private:
    std::string fPath;
    bool fIsDoubleDensity;
    uint32_t fNumberOfSectors; // reported to the device, at least 720
    uint32_t fAtrSectors;      // N, stored in the file
    uint32_t fFillHalfSectors; // F
};
