// SPDX-License-Identifier: MIT
// Sector 1: the info text and where the list of partition lists is (InfoSector.h).
#include "blocks/InfoSector.h"

#include "core/LittleEndian.h"
#include "output/ImageWriter.h"

#include <cstring>

namespace {
// 0x9B is the ATASCII end of line.
const char kInfoText[] = "created with Corvane V0.13\x9B"
                         "written by the Corvane developers\x9B"
                         "idea by the BlackBox users\x9B";
// The terminator is not stored, so a text of exactly 256 bytes would still fit.
static_assert(sizeof kInfoText - 1 <= InfoSector::kTextBytes,
              "the info text must fit in 256 bytes");
} // namespace

const char* InfoSector::GetInfoText() {
    return kInfoText;
}

InfoSector::InfoSector() {
    SetSectorCount(1);
    std::memset(fSector, 0xFF, sizeof fSector);
    // Leaves out the terminating zero, so that the 0xFF filling follows the last line directly.
    std::memcpy(fSector, kInfoText, sizeof kInfoText - 1);
    // The count starts at 0, while the sector field after it keeps FF FF FF until
    // SetPartListListSector is called.
    PlaceIntegerLE(fSector + kListCountOffset, kListCountBytes, 0);
}

void InfoSector::SetNumberOfPartitionLists(uint32_t number) {
    // 65535 is the most that two bytes hold; a larger number is not stored, and the earlier count
    // stays.
    if (number > kMaxPartitionLists) {
        CORVANE_CHECK_FAILED("invalid partition list number");
        return;
    }
    PlaceIntegerLE(fSector + kListCountOffset, kListCountBytes, number);
}

void InfoSector::SetPartListListSector(int32_t sector) {
    PlaceIntegerLE(fSector + kPartListListOffset, kPartListListBytes,
                   static_cast<uint32_t>(sector));
}

void InfoSector::WriteData(RCPtr<ImageWriter>& writer) {
    writer->WriteSector(fSector);
}
