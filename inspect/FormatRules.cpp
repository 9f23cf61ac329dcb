// SPDX-License-Identifier: MIT
#include "FormatRules.h"

#include <cstdio>
#include <cstring>

namespace rules {

void UnassignedDriveSlot(int drive, uint8_t* slot) {
    std::memset(slot, 0x00, kNameSize);
    slot[10] = 0x80;
    slot[11] = 0x48;
    std::memset(slot + 12, 0xFF, 5);
    slot[17] = static_cast<uint8_t>(drive << 4);
}

void AssignedDriveSlot(int drive, const uint8_t* entry, uint8_t* slot) {
    std::memcpy(slot, entry, kDriveSlotSize);
    slot[kFlagsOffset] |= 0x80;
    slot[17] = static_cast<uint8_t>((slot[17] & 0x0F) | (drive << 4));
}

void Checksum(const uint8_t* data, int size, uint8_t& a, uint8_t& s) {
    unsigned sum = 0;
    unsigned fold = 0;
    for (int i = 0; i < size; ++i) {
        sum += data[i];
        const unsigned carry = sum >> 8;
        sum &= 0xFF;
        fold = ((fold + carry + 14) & 0xFF) ^ data[i];
    }
    a = static_cast<uint8_t>(fold);
    s = static_cast<uint8_t>(sum);
}

uint64_t FillSectors(uint64_t dataSectors) {
    uint64_t fill = 0;
    if (dataSectors % kFillMultiple != 0) {
        fill = kFillMultiple - dataSectors % kFillMultiple;
    }
    const uint64_t r = (dataSectors + fill) % kSectorsPerCdSector;
    if (r != 0) {
        fill += kSectorsPerCdSector - r;
    }
    if (TotalSectors(dataSectors, fill) < kMinimumSectors) {
        fill = kMinimumSectors - kTrailerSectors - dataSectors;
    }
    return fill;
}

std::string ChunkFileName(const std::string& base, int number) {
    char suffix[16];
    std::snprintf(suffix, sizeof suffix, ".%0*d", kChunkDigits, number);
    return base + suffix;
}

} // namespace rules
