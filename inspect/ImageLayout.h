// SPDX-License-Identifier: MIT
// Reading the directory of a CD image: partition entries, slot IDs, the
// pointers from the info sector to the partition lists, and the text forms
// of bytes used in reports. The rules themselves are in FormatRules.h.
#pragma once

#include "FormatRules.h"
#include "ImageReader.h"

#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

namespace inspect::layout {

// "1A" .. "6P" for slots 0 .. 95.
std::string SlotId(int slot);
// The slot of an ID such as "1A" or "3p"; -1 when it is none.
int ParseSlotId(const std::string& id);

// One decoded partition entry.
struct Entry {
    uint8_t bytes[rules::kEntrySize];

    bool IsEmpty() const;
    uint8_t EntryNumber() const { return bytes[rules::kEntryNumberOffset]; }
    uint8_t Flags() const { return bytes[rules::kFlagsOffset]; }
    bool IsDoubleDensity() const {
        return (bytes[rules::kFlagsOffset] & rules::kDoubleDensityBit) != 0;
    }
    uint64_t StartSector() const;
    uint64_t Length() const; // the 18-bit length field
    // Atari sectors the device sees: length - 1 (0 for a zero length).
    uint64_t ReportedSectors() const;
    // The name up to its first zero byte, anything unprintable shown as '?'.
    std::string Name() const;
};

Entry ReadEntry(ImageReader& reader, uint64_t listSector, int slot);

// A failure to make sense of the directory, with the place it was found.
class LayoutError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Where the device finds the partition lists: the pointers as recorded in
// the info sector and the list of partition lists. Throws LayoutError when
// they do not point where the format puts them (sector 2 for the list of
// partition lists, the lists one after the other behind it) or when the
// lists do not fit in the image: such a directory is broken, and following
// it could show one list many times over.
struct Directory {
    uint32_t numberOfLists = 0;
    uint64_t partListListSector = 0;
    std::vector<uint64_t> listSectors;
};
Directory ReadDirectory(ImageReader& reader);

// "0x12 0x34" for a run of bytes; `"text"` forms for printable runs.
std::string HexBytes(const uint8_t* data, size_t size);
std::string QuotedText(const uint8_t* data, size_t size);

} // namespace inspect::layout
