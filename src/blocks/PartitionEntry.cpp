// SPDX-License-Identifier: MIT
// The 18 bytes of a partition entry (PartitionEntry.h).
#include "blocks/PartitionEntry.h"

#include "core/LittleEndian.h"

#include <cstring>

// Packs an image's description into a partition entry, starting from 0xFF so that a null image
// leaves an empty slot.
void PartitionEntry::Encode(const Image* image, int slot, uint8_t* entry) {
    std::memset(entry, 0xFF, kSize);
    if (!image) {
        return;
    }
    std::memcpy(entry + kNameOffset, image->name, kNameSize);
    entry[kNumberOffset] = static_cast<uint8_t>(slot + kFirstNumber);
    entry[kFlagsOffset] =
        static_cast<uint8_t>((image->doubleDensity ? kFlagDoubleDensity : 0x00) | kFlagInUse);
    PlaceIntegerLE(entry + kStartOffset, kFieldBytes, static_cast<uint32_t>(image->startSector));
    // The mask keeps the last byte's high bits clear for the drive; 720 sectors are stored as 721,
    // bytes D1 02 00.
    PlaceIntegerLE(entry + kLengthOffset, kFieldBytes, (image->sectors + 1u) & kLengthMask);
}
