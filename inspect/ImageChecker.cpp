// SPDX-License-Identifier: MIT
#include "ImageChecker.h"

#include "blocks/ConfigSector.h"
#include "blocks/InfoSector.h"
#include "core/LittleEndian.h"

#include <algorithm>
#include <cstring>

using namespace layout;

namespace {

// Fixed contents of the config sector, besides its drive slots, the sector
// of the first partition list and the checksum.
struct FixedField {
    int offset;
    std::vector<uint8_t> bytes;
    const char* what;
};

const FixedField kConfigFields[] = {
    {162, {'B', 'l', 'a', 'c', 'k', 'B', 'o', 'x', ' '}, "signature"},
    {171, {0x08, 0xFF, 0xFF, 0xF7, 0x80, 0x00, 0x40, 0x00}, "record 0"},
    {179, {0x00, 0x00, 0x00, 0x00, 0x80, 0x00, 0x40, 0x00}, "record 1"},
    {187, {0x20, 0x00, 0x00, 0x00, 0x80, 0x00, 0x40, 0x00}, "record 2"},
    {195, {0x01, 0x00, 0x00, 0x00, 0x80, 0x00, 0x40, 0x00}, "record 3"},
    {203, {0x21, 0x00, 0x00, 0x00, 0x80, 0x00, 0x40, 0x00}, "record 4"},
    {211, {0x02, 0x00, 0x00, 0x00, 0x80, 0x00, 0x40, 0x00}, "record 5"},
    {219, {0x22, 0x00, 0x00, 0x00, 0x80, 0x00, 0x40, 0x00}, "record 6"},
    {227, {0x03, 0x00, 0x00, 0x00, 0x80, 0x00, 0x40, 0x00}, "record 7"},
    {235, {0x00, 0x00, 0x80, 0x00}, "fixed bytes 235-238"},
    {242,
     {0x00, 0x00, 0x80, 0x80, 0x80, 0x80, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00},
     "fixed bytes 242-253"},
};
constexpr int kFirstListOffset = 239;
constexpr int kChecksumOffset = 254;
constexpr int kDriveSlotSize = PartitionList::kEntrySize;

constexpr int kListCountOffset = 256;
constexpr int kPartListListOffset = 258;
constexpr int kInfoTextBytes = 256;
constexpr uint8_t kEndOfLine = 0x9B;
constexpr int kPartListListBytes = 3 * PartListList::kEntriesPerSector;
constexpr int kEntryBytesPerSector = kEntriesPerPartitionListSector * PartitionList::kEntrySize;

std::string Hex2(uint8_t value) {
    return HexBytes(&value, 1);
}

std::string ListLabel(int list) {
    return "partition list " + std::to_string(list + 1);
}

std::string EntryLabel(int list, int slot) {
    return "entry " + SlotId(slot) + " of " + ListLabel(list);
}

} // namespace

ImageChecker::ImageChecker(ImageReader& reader, std::ostream& out, uint64_t sectorsPerChunk)
    : fReader(reader), fOut(out), fSectorsPerChunk(sectorsPerChunk) {
    std::memset(fConfig, 0, sizeof fConfig);
    std::memset(fFirstListEntries, 0xFF, sizeof fFirstListEntries);
}

void ImageChecker::Report(const std::string& kind, Place place, const std::string& text) {
    ++fProblems;
    uint64_t& count = fKinds[kind];
    if (count == 0) {
        fKindOrder.push_back(kind);
    }
    if (++count > kReportsPerKind) {
        return;
    }
    fOut << "sector " << place.sector;
    if (place.byte >= 0) {
        fOut << " byte " << place.byte;
    }
    fOut << ": " << text << '\n';
}

void ImageChecker::ExpectBytes(const std::string& kind, uint64_t sector, const uint8_t* data,
                               int offset, const uint8_t* expected, int size,
                               const std::string& what) {
    if (std::memcmp(data + offset, expected, size) == 0) {
        return;
    }
    Report(kind, {sector, offset},
           what + ": expected " + HexBytes(expected, size) + ", found " +
               HexBytes(data + offset, size));
}

bool ImageChecker::ExpectFill(const std::string& kind, uint64_t sector, const uint8_t* data,
                              int from, int to, uint8_t value, const std::string& what) {
    const uint8_t* first =
        std::find_if(data + from, data + to, [value](uint8_t b) { return b != value; });
    if (first == data + to) {
        return true;
    }
    auto differing = std::count_if(first, data + to, [value](uint8_t b) { return b != value; });
    std::string text = what + ": expected " + Hex2(value) + ", found " + Hex2(*first);
    if (differing > 1) {
        text += " (" + std::to_string(differing) + " of bytes " + std::to_string(from) + "-" +
                std::to_string(to - 1) + " differ)";
    }
    Report(kind, {sector, static_cast<int>(first - data)}, text);
    return false;
}

void ImageChecker::ExpectNumber(const std::string& kind, uint64_t sector, int offset,
                                uint64_t expected, uint64_t found, const std::string& what) {
    if (expected != found) {
        Report(kind, {sector, offset},
               what + ": expected " + std::to_string(expected) + ", found " +
                   std::to_string(found));
    }
}

uint64_t ImageChecker::Run() {
    fSectors = fReader.GetSectorCount();
    CheckChunks();
    if (fReader.GetSize() % kSectorSize != 0) {
        Report("size", {fSectors, -1},
               "end of image: the image has " + std::to_string(fReader.GetSize()) +
                   " bytes, not a whole number of 512-byte sectors (" +
                   std::to_string(fReader.GetSize() % kSectorSize) + " bytes left over)");
    }
    if (fSectors > kInfoSector) {
        uint8_t info[kSectorSize];
        fReader.ReadSector(kInfoSector, info);
        fListCount = PickIntegerLE(info + kListCountOffset, 2);
        uint64_t directoryEnd = PartitionListSector(fListCount, fListCount);
        if (fListCount == 0) {
            Report("info sector", {kInfoSector, kListCountOffset},
                   "info sector: number of partition lists: expected at least 1, found 0");
        } else if (directoryEnd > fSectors) {
            Report("info sector", {kInfoSector, kListCountOffset},
                   "info sector: number of partition lists: " + std::to_string(fListCount) +
                       " partition lists need sectors 0-" + std::to_string(directoryEnd - 1) +
                       ", but the image has only " + std::to_string(fSectors) + " sectors");
        } else {
            fLayoutKnown = true;
        }
    }
    if (fSectors > kConfigSector) {
        CheckConfigSector();
    }
    if (fSectors > kInfoSector) {
        CheckInfoSector();
    } else {
        Report("size", {fSectors, -1},
               "end of image: the image has " + std::to_string(fSectors) +
                   " sectors, too few to hold a config sector and an info sector");
    }
    if (fLayoutKnown) {
        CheckPartListList();
        CheckPartitionLists();
        CheckDriveSlots();
    }
    CheckEnd();
    for (const std::string& kind : fKindOrder) {
        uint64_t count = fKinds[kind];
        if (count > kReportsPerKind) {
            fOut << "(" << count - kReportsPerKind << " more reports about the " << kind
                 << " not shown)\n";
        }
    }
    return fProblems;
}

void ImageChecker::CheckChunks() {
    if (!fReader.IsSplit()) {
        return;
    }
    const uint64_t chunkBytes = fSectorsPerChunk * kSectorSize;
    const auto& chunks = fReader.GetChunks();
    for (size_t c = 0; c < chunks.size(); ++c) {
        const ImageReader::Chunk& chunk = chunks[c];
        Place place{chunk.startOffset / kSectorSize, -1};
        bool last = c + 1 == chunks.size();
        std::string expected = std::to_string(chunkBytes) + " bytes (" +
                               std::to_string(fSectorsPerChunk) + " sectors)";
        if (!last && chunk.size != chunkBytes) {
            Report("chunk files", place,
                   "chunk file " + chunk.fileName + ": expected " + expected + ", found " +
                       std::to_string(chunk.size) + " bytes; only the last chunk may be shorter");
        } else if (last && chunk.size == 0) {
            Report("chunk files", place, "chunk file " + chunk.fileName + " is empty");
        } else if (last && chunk.size > chunkBytes) {
            Report("chunk files", place,
                   "chunk file " + chunk.fileName + ": expected at most " + expected + ", found " +
                       std::to_string(chunk.size) + " bytes");
        }
    }
    for (int missing : fReader.GetMissingChunks()) {
        Report("chunk files", {uint64_t(missing) * fSectorsPerChunk, -1},
               "chunk file " + ImageReader::ChunkFileName(fReader.GetName(), missing) +
                   " is missing, but a later chunk file exists");
    }
}

void ImageChecker::CheckConfigSector() {
    const std::string kind = "config sector";
    fReader.ReadSector(kConfigSector, fConfig);
    fHaveConfig = true;
    for (const FixedField& field : kConfigFields) {
        int size = static_cast<int>(field.bytes.size());
        if (std::memcmp(fConfig + field.offset, field.bytes.data(), size) == 0) {
            continue;
        }
        bool text = field.offset == 162;
        Report(
            kind, {kConfigSector, field.offset},
            std::string("config sector ") + field.what + ": expected " +
                (text ? QuotedText(field.bytes.data(), size) : HexBytes(field.bytes.data(), size)) +
                ", found " +
                (text ? QuotedText(fConfig + field.offset, size)
                      : HexBytes(fConfig + field.offset, size)));
    }
    if (fLayoutKnown) {
        ExpectNumber(kind, kConfigSector, kFirstListOffset, PartitionListSector(fListCount, 0),
                     PickIntegerLE(fConfig + kFirstListOffset, 3),
                     "config sector: sector of the first partition list");
    }
    uint8_t checksum[2];
    ConfigSector::ComputeChecksum(fConfig, kChecksumOffset, checksum[0], checksum[1]);
    ExpectBytes(kind, kConfigSector, fConfig, kChecksumOffset, checksum, 2,
                "config sector checksum (A, S) over bytes 0-253");
    ExpectFill(kind, kConfigSector, fConfig, 256, kSectorSize, 0xFF, "config sector bytes 256-511");
}

void ImageChecker::CheckInfoSector() {
    const std::string kind = "info sector";
    uint8_t info[kSectorSize];
    fReader.ReadSector(kInfoSector, info);

    const char* text = InfoSector::GetInfoText();
    const size_t textLength = std::strlen(text);
    const auto* firstEnd = static_cast<const char*>(std::memchr(text, '\x9B', textLength));
    const int firstLine = static_cast<int>(firstEnd - text) + 1;
    int expectedLines = static_cast<int>(std::count(text, text + textLength, '\x9B'));
    if (std::memcmp(info, text, firstLine) != 0) {
        Report(kind, {kInfoSector, 0},
               "info text, first line: expected " +
                   QuotedText(reinterpret_cast<const uint8_t*>(text), firstLine - 1) +
                   " and 0x9B, found " + QuotedText(info, firstLine));
    }
    // Further lines of printable text, each ended by 0x9B, then 0xFF.
    int end = kInfoTextBytes;
    while (end > 0 && info[end - 1] != kEndOfLine) {
        --end;
    }
    int lines = static_cast<int>(std::count(info, info + end, kEndOfLine));
    for (int i = firstLine; i < end; ++i) {
        if (info[i] != kEndOfLine && (info[i] < 0x20 || info[i] > 0x7E)) {
            Report(kind, {kInfoSector, i},
                   "info text: expected printable characters or 0x9B, found " + Hex2(info[i]));
            break;
        }
    }
    if (lines != expectedLines) {
        Report(kind, {kInfoSector, 0},
               "info text: expected " + std::to_string(expectedLines) +
                   " lines, each ended by 0x9B, found " + std::to_string(lines));
    }
    ExpectFill(kind, kInfoSector, info, end, kInfoTextBytes, 0xFF, "info sector, after the text");
    ExpectNumber(kind, kInfoSector, kPartListListOffset, kPartListListSector,
                 PickIntegerLE(info + kPartListListOffset, 3),
                 "info sector: sector of the list of partition lists");
    ExpectFill(kind, kInfoSector, info, kPartListListOffset + 3, kSectorSize, 0xFF,
               "info sector bytes 261-511");
}

void ImageChecker::CheckPartListList() {
    const std::string kind = "list of partition lists";
    const uint64_t sectors = PartListListSectors(fListCount);
    uint8_t data[kSectorSize];
    for (uint64_t q = 0; q < sectors; ++q) {
        const uint64_t sector = kPartListListSector + q;
        fReader.ReadSector(sector, data);
        for (uint64_t r = 0; r < PartListList::kEntriesPerSector; ++r) {
            const uint64_t list = q * PartListList::kEntriesPerSector + r;
            const int offset = static_cast<int>(3 * r);
            if (list < fListCount) {
                ExpectNumber(kind, sector, offset, PartitionListSector(fListCount, list),
                             PickIntegerLE(data + offset, 3),
                             "list of partition lists: sector of " +
                                 ListLabel(static_cast<int>(list)));
            } else if (!ExpectFill(kind, sector, data, offset, offset + 3, 0xFF,
                                   "list of partition lists: unused entry " +
                                       std::to_string(list + 1) + " (there are " +
                                       std::to_string(fListCount) + " partition lists)")) {
                break;
            }
        }
        ExpectFill(kind, sector, data, kPartListListBytes, kSectorSize, 0xFF,
                   "list of partition lists, bytes 510-511");
    }
}

void ImageChecker::CheckPartitionLists() {
    fNextImageSector = PartitionListSector(fListCount, fListCount);
    uint8_t data[kSectorSize];
    for (uint64_t list = 0; list < fListCount; ++list) {
        const int index = static_cast<int>(list);
        const std::string label = ListLabel(index);
        const uint64_t base = PartitionListSector(fListCount, list);
        fReader.ReadSector(base, data);
        ExpectFill("partition lists", base, data, 0, kSectorSize, 0xFF,
                   label + ", its first sector");
        bool seenEmpty = false;
        int slot = 0;
        for (uint64_t s = 1; s < kPartitionListSectors; ++s) {
            const uint64_t sector = base + s;
            fReader.ReadSector(sector, data);
            const int first = s == 1 ? 2 : 0; // sector 1 starts with two unused positions
            ExpectFill("partition lists", sector, data, 0, first * PartitionList::kEntrySize, 0xFF,
                       label + ", unused bytes before entry 1A");
            ExpectFill("partition lists", sector, data, kEntryBytesPerSector, kSectorSize, 0xFF,
                       label + ", bytes 252-511 of a sector");
            for (int position = first; position < kEntriesPerPartitionListSector;
                 ++position, ++slot) {
                Entry entry;
                const int offset = position * PartitionList::kEntrySize;
                std::memcpy(entry.bytes, data + offset, sizeof entry.bytes);
                if (entry.IsEmpty()) {
                    if (slot == 0) {
                        Report("partition entries", {sector, offset},
                               EntryLabel(index, slot) +
                                   " is empty: expected an image, every partition list holds "
                                   "at least one");
                    }
                    seenEmpty = true;
                    continue;
                }
                // An entry whose number and flags are both wrong is taken for
                // a damaged empty slot rather than for an image.
                const bool looksUsed = entry.EntryNumber() == 0x10 + slot ||
                                       entry.Flags() == 0x80 || entry.Flags() == 0xA0;
                if (seenEmpty || !looksUsed) {
                    Report("partition entries", {sector, offset},
                           EntryLabel(index, slot) +
                               (seenEmpty ? " follows an empty slot, so it must be empty"
                                          : " is neither an image entry nor an empty slot") +
                               ": expected 18 bytes of 0xFF, found " +
                               HexBytes(entry.bytes, sizeof entry.bytes));
                    seenEmpty = true;
                    continue;
                }
                if (list == 0) {
                    fFirstListEntries[slot] = entry;
                }
                CheckEntry(index, slot, entry, sector);
            }
        }
    }
}

void ImageChecker::CheckEntry(int list, int slot, const Entry& entry, uint64_t sector) {
    const std::string kind = "partition entries";
    const std::string label = EntryLabel(list, slot);
    const int base = static_cast<int>(EntryOffset(slot) % kSectorSize);
    const uint8_t* b = entry.bytes;

    // The name: characters 0x20-0x5F, then zero bytes up to byte 9.
    bool ended = false;
    for (int i = 0; i < 10; ++i) {
        if (b[i] == 0) {
            ended = true;
        } else if (ended || b[i] < 0x20 || b[i] > 0x5F) {
            Report(kind, {sector, base + i},
                   label + ", name: expected " +
                       (ended ? std::string("0x00 after the end of the name")
                              : std::string("a character 0x20-0x5F or 0x00")) +
                       ", found " + Hex2(b[i]));
            break;
        }
    }
    if (b[10] != 0x10 + slot) {
        Report(kind, {sector, base + 10},
               label + ", entry number: expected " + Hex2(static_cast<uint8_t>(0x10 + slot)) +
                   ", found " + Hex2(b[10]));
    }
    if (b[11] != 0x80 && b[11] != 0xA0) {
        Report(kind, {sector, base + 11},
               label +
                   ", flags: expected 0x80 (128-byte sectors) or 0xA0 (256-byte sectors), "
                   "found " +
                   Hex2(b[11]));
    }
    if ((b[17] & 0xFC) != 0) {
        Report(kind, {sector, base + 17},
               label + ", length: expected bits 2-7 of byte 17 clear, found " + Hex2(b[17]));
    }
    const uint64_t reported = entry.ReportedSectors();
    if (reported < kMinimumReportedSectors) {
        Report(kind, {sector, base + 15},
               label + ", length: expected at least " +
                   std::to_string(kMinimumReportedSectors + 1) + " (720 sectors and 1), found " +
                   std::to_string(entry.Length()));
    }

    const uint64_t expected = fNextImageSector;
    const uint64_t start = entry.StartSector();
    if (start != expected) {
        std::string why;
        if (start >= fSectors) {
            why = ", beyond the end of the image";
        } else if (start < expected) {
            why = ", inside the blocks before it";
        } else {
            why = ", leaving a gap after the block before it";
        }
        Report(kind, {sector, base + 12},
               label + ", start sector: expected " + std::to_string(expected) +
                   " (right after the block before it), found " + std::to_string(start) + why);
    }
    const uint64_t blockSectors = BlockSectors(reported);
    fNextImageSector = expected + blockSectors;
    ++fImageCount;
    if (!fBlocksInside) {
        return;
    }
    if (fNextImageSector > fSectors) {
        fBlocksInside = false;
        Report(kind, {sector, base + 12},
               label + ": its block, sectors " + std::to_string(expected) + "-" +
                   std::to_string(fNextImageSector - 1) + ", lies beyond the end of the image (" +
                   std::to_string(fSectors) + " sectors)");
        return;
    }
    CheckImageBlock("image " + SlotId(slot) + " of " + ListLabel(list), expected, reported,
                    entry.IsDoubleDensity());
}

void ImageChecker::CheckImageBlock(const std::string& label, uint64_t start, uint64_t reported,
                                   bool doubleDensity) {
    uint8_t data[kSectorSize];
    const uint64_t sectors = BlockSectors(reported);
    for (uint64_t i = 0; i < sectors; ++i) {
        fReader.ReadSector(start + i, data);
        for (int half = 0; half < 2; ++half) {
            const uint64_t h = 2 * i + half;
            const int from = half * kHalfSectorSize;
            if (h == 0 || h > reported) {
                ExpectFill("image fill half sectors", start + i, data, from, from + kHalfSectorSize,
                           0xFF,
                           label + ", fill half sector " + std::to_string(h) + " of the block");
            } else if (!doubleDensity || h <= kBootSectors) {
                ExpectFill("upper halves of 128-byte sectors", start + i, data,
                           from + kShortSectorSize, from + kHalfSectorSize, 0xFF,
                           label + ", Atari sector " + std::to_string(h) +
                               " (128 bytes), rest of its half sector");
            }
        }
    }
}

void ImageChecker::CheckDriveSlots() {
    for (int d = 0; d < ConfigSector::kDrives; ++d) {
        const Entry& entry = fFirstListEntries[d];
        uint8_t expected[kDriveSlotSize];
        std::string what = "config sector, drive " + std::to_string(d) + ": expected ";
        if (entry.IsEmpty()) {
            std::memset(expected, 0x00, 10);
            expected[10] = 0x80;
            expected[11] = 0x48;
            std::memset(expected + 12, 0xFF, 5);
            expected[17] = static_cast<uint8_t>(d << 4);
            what += "the unassigned form (slot " + SlotId(d) + " of partition list 1 is empty)";
        } else {
            std::memcpy(expected, entry.bytes, kDriveSlotSize);
            expected[11] |= 0x80;
            expected[17] = static_cast<uint8_t>((expected[17] & 0x0F) | (d << 4));
            what += "a copy of entry " + SlotId(d) +
                    " of partition list 1 with the drive number in byte 17";
        }
        int first = 0;
        while (first < kDriveSlotSize && fConfig[kDriveSlotSize * d + first] == expected[first]) {
            ++first;
        }
        if (first < kDriveSlotSize) {
            Report("config sector drive slots", {kConfigSector, kDriveSlotSize * d + first},
                   what + "; byte " + std::to_string(first) + " of the slot should be " +
                       Hex2(expected[first]) + ", found " +
                       Hex2(fConfig[kDriveSlotSize * d + first]));
        }
    }
}

void ImageChecker::CheckEnd() {
    const std::string kind = "size";
    const Place end{fSectors, -1};
    const std::string count = std::to_string(fSectors);
    if (fSectors % 4 != 0) {
        Report(kind, end,
               "end of image: the image has " + count +
                   " sectors, expected a multiple of 4 (whole 2048-byte CD sectors)");
    }
    if (fSectors < kMinimumSectors) {
        Report(kind, end,
               "end of image: the image has " + count + " sectors, expected at least " +
                   std::to_string(kMinimumSectors));
    }
    uint64_t fillFrom;
    uint64_t trailerFrom;
    uint64_t stop;
    if (fLayoutKnown) {
        const uint64_t total = TotalSectors(fNextImageSector);
        if (fSectors != total) {
            Report(kind, end,
                   "end of image: expected " + std::to_string(total) +
                       " sectors (the data end at sector " + std::to_string(fNextImageSector) +
                       ", then " + std::to_string(FillSectors(fNextImageSector)) +
                       " fill sectors and the 600-sector trailer), found " + count +
                       (fSectors < total ? ": the image is truncated" : ""));
        }
        fillFrom = fNextImageSector;
        trailerFrom = total - kTrailerSectors;
        stop = std::min(total, fSectors);
    } else {
        // Without the directory, only the trailer at the very end can be checked.
        trailerFrom = fSectors >= kTrailerSectors ? fSectors - kTrailerSectors : 0;
        fillFrom = trailerFrom;
        stop = fSectors;
    }
    uint8_t data[kSectorSize];
    for (uint64_t s = fillFrom; s < stop; ++s) {
        fReader.ReadSector(s, data);
        if (s < trailerFrom) {
            ExpectFill("fill sectors", s, data, 0, kSectorSize, 0xFF, "fill sector");
        } else {
            ExpectFill("trailer", s, data, 0, kSectorSize, 0x00,
                       "trailer sector " + std::to_string(s - trailerFrom + 1) + " of 600");
        }
    }
}
