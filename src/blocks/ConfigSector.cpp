// SPDX-License-Identifier: MIT
#include "blocks/ConfigSector.h"

#include "core/LittleEndian.h"
#include "output/ImageWriter.h"

#include <cstring>

namespace {

constexpr int kSlotSize = 18;
constexpr int kChecksummedBytes = 254;

const uint8_t kFixedBytes[] = {
    // 162..170: signature
    'B', 'l', 'a', 'c', 'k', 'B', 'o', 'x', ' ',
    // 171..234: the eight records
    0x08, 0xFF, 0xFF, 0xF7, 0x80, 0x00, 0x40, 0x00, //
    0x00, 0x00, 0x00, 0x00, 0x80, 0x00, 0x40, 0x00, //
    0x20, 0x00, 0x00, 0x00, 0x80, 0x00, 0x40, 0x00, //
    0x01, 0x00, 0x00, 0x00, 0x80, 0x00, 0x40, 0x00, //
    0x21, 0x00, 0x00, 0x00, 0x80, 0x00, 0x40, 0x00, //
    0x02, 0x00, 0x00, 0x00, 0x80, 0x00, 0x40, 0x00, //
    0x22, 0x00, 0x00, 0x00, 0x80, 0x00, 0x40, 0x00, //
    0x03, 0x00, 0x00, 0x00, 0x80, 0x00, 0x40, 0x00, //
    // 235..238
    0x00, 0x00, 0x80, 0x00};
constexpr int kFixedStart = 162;

const uint8_t kTailBytes[] = {0x00, 0x00, 0x80, 0x80, 0x80, 0x80,
                              0x00, 0x00, 0x00, 0x00, 0x00, 0x00};
constexpr int kTailStart = 242;

} // namespace

ConfigSector::ConfigSector() {
    SetSectorCount(1);
    std::memset(fSector, 0xFF, sizeof fSector);
    for (int d = 0; d < kDrives; ++d) {
        SetDrive(d, nullptr);
    }
    std::memcpy(fSector + kFixedStart, kFixedBytes, sizeof kFixedBytes);
    std::memcpy(fSector + kTailStart, kTailBytes, sizeof kTailBytes);
}

void ConfigSector::SetDrive(int drive, const uint8_t* entry) {
    if (drive < 0 || drive >= kDrives) {
        CORVANE_CHECK_FAILED("invalid drive number");
        return;
    }
    uint8_t* slot = fSector + kSlotSize * drive;
    if (entry) {
        std::memcpy(slot, entry, kSlotSize);
        slot[11] |= 0x80;
        slot[17] = static_cast<uint8_t>((slot[17] & 0x0F) | (drive << 4));
    } else {
        std::memset(slot, 0x00, 10);
        slot[10] = 0x80;
        slot[11] = 0x48;
        std::memset(slot + 12, 0xFF, 5);
        slot[17] = static_cast<uint8_t>(drive << 4);
    }
}

void ConfigSector::SetFirstPartitionListSector(int32_t sector) {
    PlaceIntegerLE(fSector + 239, 3, static_cast<uint32_t>(sector));
}

void ConfigSector::ComputeChecksum(const uint8_t* data, int size, uint8_t& a, uint8_t& s) {
    unsigned sum = 0;
    unsigned fold = 0;
    for (int i = 0; i < size; ++i) {
        sum += data[i];
        unsigned carry = sum > 0xFF ? 1 : 0;
        sum &= 0xFF;
        fold = ((fold + carry + 14) & 0xFF) ^ data[i];
    }
    a = static_cast<uint8_t>(fold);
    s = static_cast<uint8_t>(sum);
}

void ConfigSector::WriteData(RCPtr<ImageWriter>& writer) {
    ComputeChecksum(fSector, kChecksummedBytes, fSector[254], fSector[255]);
    writer->WriteSector(fSector);
}
