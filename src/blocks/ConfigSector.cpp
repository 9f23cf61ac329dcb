// SPDX-License-Identifier: MIT
// Sector 0: the drive slots, fixed records and checksum (ConfigSector.h).
#include "blocks/ConfigSector.h"

#include "blocks/PartitionEntry.h"
#include "core/LittleEndian.h"
#include "output/ImageWriter.h"

#include <cstring>

namespace {

// Builds the 512-byte configuration sector in memory and hands it to the writer. The constructor
// fills it with 0xFF, then lays down the unassigned slots and the fixed bytes, so that each setter
// overwrites just its own field and the setters can run in either order. The checksum is left to
// WriteData, because it has to cover the final contents.
constexpr int kSlotSize = PartitionEntry::kSize;
// Where the start sector of the first partition list lies (24 bits), and
// the checksum, A then S, over the bytes before it.
constexpr int kFirstListOffset = 239, kFirstListBytes = 3;
constexpr int kChecksumOffset = 254;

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
// Just the text with its trailing space; the records after it take no part in HasSignature, which
// therefore needs at least 171 readable bytes.
constexpr size_t kSignatureSize = 9;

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

bool ConfigSector::HasSignature(const uint8_t* sector) {
    return std::memcmp(sector + kFixedStart, kFixedBytes, kSignatureSize) == 0;
}

void ConfigSector::SetDrive(int drive, const uint8_t* entry) {
    if (drive < 0 || drive >= kDrives) {
        CORVANE_CHECK_FAILED("invalid drive number");
        return;
    }
    using Entry = PartitionEntry;
    uint8_t* slot = fSector + kSlotSize * drive;
    uint8_t& driveByte = slot[Entry::kDriveOffset];
    if (entry) {
        std::memcpy(slot, entry, kSlotSize);
        slot[Entry::kFlagsOffset] |= Entry::kFlagInUse;
        // The low four bits keep the top of the length field: a last byte of 0x01 on drive 3
        // becomes 0x31.
        driveByte = static_cast<uint8_t>((driveByte & 0x0F) | (drive << 4));
    } else {
        // The unassigned form: no name, number 0x80, flags 0x48, and every
        // bit of the start and the length up to the drive's byte set.
        std::memset(slot + Entry::kNameOffset, 0x00, Entry::kNameSize);
        slot[Entry::kNumberOffset] = 0x80;
        slot[Entry::kFlagsOffset] = 0x48;
        std::memset(slot + Entry::kStartOffset, 0xFF, Entry::kDriveOffset - Entry::kStartOffset);
        driveByte = static_cast<uint8_t>(drive << 4);
    }
}

void ConfigSector::SetFirstPartitionListSector(int32_t sector) {
    PlaceIntegerLE(fSector + kFirstListOffset, kFirstListBytes, static_cast<uint32_t>(sector));
}

void ConfigSector::ComputeChecksum(const uint8_t* data, int size, uint8_t& a, uint8_t& s) {
    unsigned sum = 0;
    unsigned fold = 0;
    for (int i = 0; i < size; ++i) {
        sum += data[i];
        // The sum was at most 0xFF before the addition, so the carry is 0 or 1. Bytes FF 02 give S
        // = FF, A = F1, then S = 01 with a carry, and A = (F1 + 1 + 14) mod 256 xor 02 = 02.
        unsigned carry = sum > 0xFF ? 1 : 0;
        sum &= 0xFF;
        fold = ((fold + carry + 14) & 0xFF) ^ data[i];
    }
    a = static_cast<uint8_t>(fold);
    s = static_cast<uint8_t>(sum);
}

void ConfigSector::WriteData(RCPtr<ImageWriter>& writer) {
    // Both results land just past the bytes being summed, so writing the block again yields the
    // same checksum.
    ComputeChecksum(fSector, kChecksumOffset, fSector[kChecksumOffset],
                    fSector[kChecksumOffset + 1]);
    writer->WriteSector(fSector);
}
