// SPDX-License-Identifier: MIT
#include "ImageLayout.h"

#include "core/LittleEndian.h"

#include <cstdio>
#include <cstring>

namespace layout {

namespace {
constexpr int kSlotsPerRow = 16;
constexpr uint8_t kSignature[] = {'B', 'l', 'a', 'c', 'k', 'B', 'o', 'x', ' '};
constexpr int kSignatureOffset = 162;
} // namespace

uint64_t FillSectors(uint64_t dataSectors) {
    uint64_t fill = 0;
    if (dataSectors % 225 != 0) {
        fill = 225 - dataSectors % 225;
    }
    uint64_t r = (dataSectors + fill) % 4;
    if (r != 0) {
        fill += 4 - r;
    }
    if (dataSectors + fill + kTrailerSectors < kMinimumSectors) {
        fill = kMinimumSectors - kTrailerSectors - dataSectors;
    }
    return fill;
}

std::string SlotId(int slot) {
    return std::string{static_cast<char>('1' + slot / kSlotsPerRow),
                       static_cast<char>('A' + slot % kSlotsPerRow)};
}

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
    if (row < 0 || col < 0 || col >= kSlotsPerRow) {
        return -1;
    }
    int slot = row * kSlotsPerRow + col;
    return slot < PartitionList::kSlots ? slot : -1;
}

bool Entry::IsEmpty() const {
    for (uint8_t b : bytes) {
        if (b != 0xFF) {
            return false;
        }
    }
    return true;
}

uint64_t Entry::StartSector() const {
    return PickIntegerLE(bytes + 12, 3);
}

uint64_t Entry::Length() const {
    return PickIntegerLE(bytes + 15, 3) & 0x3FFFF;
}

uint64_t Entry::ReportedSectors() const {
    uint64_t length = Length();
    return length == 0 ? 0 : length - 1;
}

std::string Entry::Name() const {
    std::string name;
    for (int i = 0; i < 10 && bytes[i] != 0; ++i) {
        name += (bytes[i] >= 0x20 && bytes[i] < 0x7F) ? static_cast<char>(bytes[i]) : '?';
    }
    return name;
}

Entry ReadEntry(ImageReader& reader, uint64_t listSector, int slot) {
    Entry entry;
    reader.Read(listSector * kSectorSize + EntryOffset(slot), entry.bytes, sizeof entry.bytes);
    return entry;
}

Directory ReadDirectory(ImageReader& reader) {
    const uint64_t sectors = reader.GetSectorCount();
    if (sectors < kPartListListSector + 1) {
        throw LayoutError("the image has " + std::to_string(sectors) +
                          " sectors, too few for the config sector, the info sector and the "
                          "list of partition lists");
    }
    uint8_t sector[kSectorSize];
    reader.ReadSector(kConfigSector, sector);
    if (std::memcmp(sector + kSignatureOffset, kSignature, sizeof kSignature) != 0) {
        throw LayoutError("sector 0 byte 162: not a BlackBox CD image: no \"BlackBox \" "
                          "signature in the config sector");
    }
    reader.ReadSector(kInfoSector, sector);
    Directory dir;
    dir.numberOfLists = static_cast<uint32_t>(PickIntegerLE(sector + 256, 2));
    dir.partListListSector = PickIntegerLE(sector + 258, 3);
    if (dir.numberOfLists == 0) {
        throw LayoutError("sector 1 byte 256: the info sector records no partition lists");
    }
    const uint64_t pllSectors = PartListListSectors(dir.numberOfLists);
    if (dir.partListListSector + pllSectors > sectors) {
        throw LayoutError(
            "sector 1 byte 258: the list of partition lists at sector " +
            std::to_string(dir.partListListSector) + " (" + std::to_string(pllSectors) +
            " sectors) lies beyond the end of the image (" + std::to_string(sectors) + " sectors)");
    }
    for (uint32_t i = 0; i < dir.numberOfLists; ++i) {
        uint8_t field[3];
        uint64_t offset = dir.partListListSector * kSectorSize +
                          uint64_t(kSectorSize) * (i / PartListList::kEntriesPerSector) +
                          3 * (i % PartListList::kEntriesPerSector);
        reader.Read(offset, field, sizeof field);
        uint64_t listSector = PickIntegerLE(field, 3);
        if (listSector + kPartitionListSectors > sectors) {
            throw LayoutError("sector " + std::to_string(offset / kSectorSize) + " byte " +
                              std::to_string(offset % kSectorSize) + ": partition list " +
                              std::to_string(i + 1) + " at sector " + std::to_string(listSector) +
                              " lies beyond the end of the image (" + std::to_string(sectors) +
                              " sectors)");
        }
        dir.listSectors.push_back(listSector);
    }
    return dir;
}

std::string HexBytes(const uint8_t* data, size_t size) {
    std::string text;
    char byte[8];
    for (size_t i = 0; i < size; ++i) {
        std::snprintf(byte, sizeof byte, "%s0x%02X", i == 0 ? "" : " ", data[i]);
        text += byte;
    }
    return text;
}

std::string QuotedText(const uint8_t* data, size_t size) {
    std::string text = "\"";
    char escape[8];
    for (size_t i = 0; i < size; ++i) {
        if (data[i] >= 0x20 && data[i] < 0x7F && data[i] != '"' && data[i] != '\\') {
            text += static_cast<char>(data[i]);
        } else {
            std::snprintf(escape, sizeof escape, "\\x%02X", data[i]);
            text += escape;
        }
    }
    return text + "\"";
}

} // namespace layout
