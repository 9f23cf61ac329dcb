// SPDX-License-Identifier: MIT
// The directory of an image read back: entries, slot IDs, lists (ImageLayout.h).
#include "ImageLayout.h"

#include "core/LittleEndian.h"

#include <cstdio>
#include <cstring>

namespace inspect::layout {

using namespace rules;

namespace {
// Slot IDs as the layout file shows them: a row digit and a column letter.
constexpr int kSlotsPerRow = 16;
} // namespace

// The row is the digit and the column the letter: slot 20 gives 20 / 16 = 1 and 20 % 16 = 4, so
// "2E". The slot is not checked here; the caller must pass one from 0 to 95.
std::string SlotId(int slot) {
    return std::string{static_cast<char>('1' + slot / kSlotsPerRow),
                       static_cast<char>('A' + slot % kSlotsPerRow)};
}

// Reverses SlotId, and takes the column letter in either case: "3p" gives row 2 and column 15, so
// slot 2 * 16 + 15 = 47.
int ParseSlotId(const std::string& id) {
    if (id.size() != 2) {
        return -1;
    }
    int row = id[0] - '1';
    char column = id[1];
    if (column >= 'a' && column <= 'z') {
        column = static_cast<char>(column - 'a' + 'A');
    }
    int col = column - 'A';
    // The column needs its own upper limit before the two are combined: "1Q" has column 16 and
    // would otherwise pass as slot 16, which is "2A".
    if (row < 0 || col < 0 || col >= kSlotsPerRow) {
        return -1;
    }
    int slot = row * kSlotsPerRow + col;
    // Rows that are too high are caught here: "7A" gives 6 * 16 + 0 = 96, one past the last slot.
    return slot < kSlotsPerList ? slot : -1;
}

// A single byte other than 0xFF makes the entry count as used, even when its name or length is
// zero.
bool Entry::IsEmpty() const {
    for (uint8_t b : bytes) {
        if (b != 0xFF) {
            return false;
        }
    }
    return true;
}

uint64_t Entry::StartSector() const {
    return PickIntegerLE(bytes + kStartOffset, 3);
}

uint64_t Entry::Length() const {
    // Three bytes hold 24 bits, so the mask drops those above the length field.
    return PickIntegerLE(bytes + kLengthOffset, 3) & kLengthMask;
}

uint64_t Entry::ReportedSectors() const {
    uint64_t length = Length();
    // The values are unsigned: without the test, a zero length would wrap round to a huge sector
    // count.
    return length == 0 ? 0 : length - 1;
}

std::string Entry::Name() const {
    std::string name;
    // The size limit comes first, so a name that fills the whole field needs no zero byte to end
    // it.
    for (int i = 0; i < kNameSize && bytes[i] != 0; ++i) {
        name += (bytes[i] >= 0x20 && bytes[i] < 0x7F) ? static_cast<char>(bytes[i]) : '?';
    }
    return name;
}

Entry ReadEntry(ImageReader& reader, uint64_t listSector, int slot) {
    Entry entry;
    // The bytes are copied into the entry, which therefore stays valid after later calls of the
    // reader, unlike a pointer from Sector.
    reader.Read(listSector * kSectorSize + EntryOffset(slot), entry.bytes, sizeof entry.bytes);
    return entry;
}

// The order of the checks matters: the sector count comes first so that the fixed sectors can be
// read at all, and the list count is tested against the image size before the loop relies on it.
Directory ReadDirectory(ImageReader& reader) {
    const uint64_t sectors = reader.GetSectorCount();
    if (sectors < kPartListListSector + 1) {
        throw LayoutError("the image has " + std::to_string(sectors) +
                          " sectors, too few for the config sector, the info sector and the "
                          "list of partition lists");
    }
    const uint8_t* sector = reader.Sector(kConfigSector);
    if (std::memcmp(sector + kSignatureOffset, kSignature, kSignatureSize) != 0) {
        throw LayoutError("sector 0 byte 162: not a BlackBox CD image: no \"BlackBox \" "
                          "signature in the config sector");
    }
    // This call may invalidate the config sector's bytes, which are no longer needed.
    sector = reader.Sector(kInfoSector);
    Directory dir;
    dir.numberOfLists =
        static_cast<uint32_t>(PickIntegerLE(sector + kListCountOffset, kListCountSize));
    dir.partListListSector = PickIntegerLE(sector + kPartListListOffset, 3);
    if (dir.numberOfLists == 0) {
        throw LayoutError("sector 1 byte 256: the info sector records no partition lists");
    }
    if (dir.partListListSector != kPartListListSector) {
        throw LayoutError("sector 1 byte 258: the list of partition lists is recorded at sector " +
                          std::to_string(dir.partListListSector) + ", expected " +
                          std::to_string(kPartListListSector));
    }
    // Lists are numbered from 0 here, so the index numberOfLists gives the sector just behind the
    // last list.
    const uint64_t end = PartitionListSector(dir.numberOfLists, dir.numberOfLists);
    if (end > sectors) {
        throw LayoutError("sector 1 byte 256: " + std::to_string(dir.numberOfLists) +
                          " partition lists need sectors 0-" + std::to_string(end - 1) +
                          ", but the image has only " + std::to_string(sectors) + " sectors");
    }
    for (uint32_t i = 0; i < dir.numberOfLists; ++i) {
        uint8_t field[kListPointerSize];
        // Pointers fill one sector after another: number kListPointersPerSector is at byte 0 of
        // the second sector.
        const uint64_t offset = dir.partListListSector * kSectorSize +
                                uint64_t(kSectorSize) * (i / kListPointersPerSector) +
                                kListPointerSize * (i % kListPointersPerSector);
        reader.Read(offset, field, sizeof field);
        const uint64_t listSector = PickIntegerLE(field, kListPointerSize);
        const uint64_t expected = PartitionListSector(dir.numberOfLists, i);
        // As each pointer must match its computed place, no list can appear twice in the result.
        if (listSector != expected) {
            throw LayoutError("sector " + std::to_string(offset / kSectorSize) + " byte " +
                              std::to_string(offset % kSectorSize) + ": partition list " +
                              std::to_string(i + 1) + " is recorded at sector " +
                              std::to_string(listSector) + ", expected " +
                              std::to_string(expected));
        }
        dir.listSectors.push_back(listSector);
    }
    return dir;
}

std::string HexBytes(const uint8_t* data, size_t size) {
    std::string text;
    char byte[8];
    for (size_t i = 0; i < size; ++i) {
        // The longest piece, a space and "0xFF" with its ending zero, takes 6 of the 8 bytes.
        std::snprintf(byte, sizeof byte, "%s0x%02X", i == 0 ? "" : " ", data[i]);
        text += byte;
    }
    return text;
}

std::string QuotedText(const uint8_t* data, size_t size) {
    std::string text = "\"";
    char escape[8];
    for (size_t i = 0; i < size; ++i) {
        // Quotes and backslashes are escaped too, so the text can be read back without doubt: a
        // quote byte becomes \x22. Zero bytes do not end the text, as they do in Entry::Name.
        if (data[i] >= 0x20 && data[i] < 0x7F && data[i] != '"' && data[i] != '\\') {
            text += static_cast<char>(data[i]);
        } else {
            std::snprintf(escape, sizeof escape, "\\x%02X", data[i]);
            text += escape;
        }
    }
    return text + "\"";
}

} // namespace inspect::layout
