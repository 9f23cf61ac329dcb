// SPDX-License-Identifier: MIT
// Sector 1 of the image: the tool's info text (ATASCII lines ended by 0x9B,
// 0xFF up to byte 255), the number of partition lists (bytes 256-257) and the
// start sector of the list of partition lists (bytes 258-260).
#pragma once

#include "core/CDBlock.h"

#include <cstdint>

class InfoSector : public CDBlock {
public:
    static constexpr uint32_t kMaxPartitionLists = 65535;
    // The text's room, then where the two numbers lie after it: the count
    // in 2 bytes, the sector in 3.
    static constexpr int kTextBytes = 256;
    static constexpr int kListCountOffset = kTextBytes, kListCountBytes = 2;
    static constexpr int kPartListListOffset = kListCountOffset + kListCountBytes;
    static constexpr int kPartListListBytes = 3;

    InfoSector();

    void SetNumberOfPartitionLists(uint32_t number);
    void SetPartListListSector(int32_t sector);
    void WriteData(RCPtr<ImageWriter>& writer) override;

    // The info text as stored, without a terminator.
    static const char* GetInfoText();

private:
    uint8_t fSector[512];
};
