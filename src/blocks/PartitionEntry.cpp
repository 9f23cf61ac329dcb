// SPDX-License-Identifier: MIT
// The 18 bytes of a partition entry (PartitionEntry.h).
#include "blocks/PartitionEntry.h"

#include "blocks/AtrFile.h"
#include "core/LittleEndian.h"

#include <cstring>

void PartitionEntry::Encode(const AtrFile* image, int slot, uint8_t* entry) {
    std::memset(entry, 0xFF, kSize);
    if (!image) {
        return;
    }
    image->GetShortName(entry + kNameOffset);
    entry[kNumberOffset] = static_cast<uint8_t>(slot + kFirstNumber);
    entry[kFlagsOffset] =
        static_cast<uint8_t>((image->IsDoubleDensity() ? kFlagDoubleDensity : 0x00) | kFlagInUse);
    PlaceIntegerLE(entry + kStartOffset, kFieldBytes,
                   static_cast<uint32_t>(image->GetStartSector()));
    PlaceIntegerLE(entry + kLengthOffset, kFieldBytes,
                   (image->GetNumberOfSectors() + 1u) & kLengthMask);
}
