// SPDX-License-Identifier: MIT
// PartitionEntry: the 18 bytes that describe one image on the CD, in a slot
// of a partition list and (with the drive added) in a drive slot of the
// config sector, and the limits its fields set:
//
//   0..9   name (GetShortName of the image)
//   10     entry number: slot + 0x10
//   11     flags: 0x80, plus 0x20 for 256-byte sectors
//   12..14 start sector of the image's block, 24 bits
//   15..17 reported sector count + 1, 18 bits (byte 17 uses bits 0-1 only;
//          the config sector puts the drive into its high four bits)
//
// An empty slot of a partition list is 18 bytes of 0xFF.
#pragma once

#include <cstdint>

struct PartitionEntry {
    static constexpr int kSize = 18;
    // Where the fields start; the name's length.
    static constexpr int kNameOffset = 0, kNameSize = 10;
    static constexpr int kNumberOffset = 10, kFirstNumber = 0x10;
    static constexpr int kFlagsOffset = 11;
    static constexpr uint8_t kFlagInUse = 0x80, kFlagDoubleDensity = 0x20;
    // The start and the length are three bytes each, low byte first; the
    // config sector keeps the drive in the high four bits of the last byte.
    static constexpr int kStartOffset = 12, kLengthOffset = 15, kFieldBytes = 3;
    static constexpr int kDriveOffset = 17;

    // The length field: sector count + 1 in 18 bits; the start field: 24 bits.
    static constexpr uint32_t kLengthMask = (1u << 18) - 1;
    static constexpr uint32_t kMaxReportedSectors = kLengthMask - 1;
    static constexpr int32_t kMaxStartSector = (1 << 24) - 1;

    // What an entry tells of its image: its short name, its density, where
    // its block starts and how many sectors it has.
    struct Image {
        uint8_t name[kNameSize];
        bool doubleDensity;
        int32_t startSector;
        uint32_t sectors;
    };
    // The 18 bytes of `image` in slot `slot` (0 to 95) of a partition list.
    // A null image is an empty slot.
    static void Encode(const Image* image, int slot, uint8_t* entry);

    // The image sectors of the block that an entry's length field describes:
    // one fill half sector, then a half sector for each reported sector (the
    // image's, filled up to 720), rounded up to a whole sector.
    static constexpr int32_t BlockSectors(uint32_t lengthField) {
        return static_cast<int32_t>((lengthField + 1) / 2);
    }
};
