// SPDX-License-Identifier: MIT
// Sector 0 of the image: the BlackBox configuration.
//
//   0..161   nine drive slots of 18 bytes (drive d at 18d)
//   162..170 "BlackBox "
//   171..234 eight fixed 8-byte records
//   235..238 00 00 80 00
//   239..241 start sector of the first partition list, 24 bits
//   242..253 00 00 80 80 80 80 00 00 00 00 00 00
//   254..255 checksum A, S over bytes 0..253, computed when written
//   256..511 0xFF
//
// An assigned drive slot is the image's partition entry with the drive
// number in the high four bits of byte 17.
#pragma once

#include "core/CDBlock.h"

#include <cstdint>

class ConfigSector : public CDBlock {
public:
    static constexpr int kDrives = 9;

    // Whether a sector carries the device's signature where this one puts it.
    static bool HasSignature(const uint8_t* sector);

    ConfigSector();

    // entry: an 18-byte partition entry, or null for the unassigned form.
    void SetDrive(int drive, const uint8_t* entry);
    void SetFirstPartitionListSector(int32_t sector);
    void WriteData(RCPtr<ImageWriter>& writer) override;

    // The device's checksum over `size` bytes: S is their sum modulo 256,
    // A folds in 14, the carry of each addition to S, and the byte by xor.
    static void ComputeChecksum(const uint8_t* data, int size, uint8_t& a, uint8_t& s);

private:
    uint8_t fSector[512];
};
