// SPDX-License-Identifier: MIT
// The image format's rules, stated apart from the writer (FormatRules.h).
#include "FormatRules.h"

#include "core/LittleEndian.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

namespace inspect::rules {

// Writes all 18 bytes, so the slot needs no clearing beforehand. Drive 3 gives 0x30 in the last
// byte.
void UnassignedDriveSlot(int drive, uint8_t* slot) {
    std::memset(slot, 0x00, kNameSize);
    slot[10] = 0x80;
    slot[11] = 0x48;
    std::memset(slot + 12, 0xFF, 5);
    slot[17] = static_cast<uint8_t>(drive << 4);
}

// The low four bits of byte 17 must survive, as they hold the top bits of the entry's length: 0x02
// on drive 3 becomes 0x32.
void AssignedDriveSlot(int drive, const uint8_t* entry, uint8_t* slot) {
    std::memcpy(slot, entry, kDriveSlotSize);
    slot[kFlagsOffset] |= 0x80;
    slot[17] = static_cast<uint8_t>((slot[17] & 0x0F) | (drive << 4));
}

// Unlike the sum, the folded value depends on the order of the bytes. For FF 02 the first step
// gives sum FF and fold 0E xor FF = F1; the second overflows to sum 01 with carry 1, and fold (F1
// + 1 + 14) and FF = 00, xor 02 = 02.
void Checksum(const uint8_t* data, int size, uint8_t& a, uint8_t& s) {
    unsigned sum = 0;
    unsigned fold = 0;
    for (int i = 0; i < size; ++i) {
        sum += data[i];
        // The carry has to be taken before the sum is cut back to eight bits.
        const unsigned carry = sum >> 8;
        sum &= 0xFF;
        fold = ((fold + carry + 14) & 0xFF) ^ data[i];
    }
    a = static_cast<uint8_t>(fold);
    s = static_cast<uint8_t>(sum);
}

uint64_t FillSectors(uint64_t dataSectors) {
    uint64_t fill = 0;
    if (dataSectors % kFillMultiple != 0) {
        fill = kFillMultiple - dataSectors % kFillMultiple;
    }
    // Rounding to whole CD sectors comes second and may leave the multiple of 225: 372 data
    // sectors are filled to 450, then to 452.
    const uint64_t r = (dataSectors + fill) % kSectorsPerCdSector;
    if (r != 0) {
        fill += kSectorsPerCdSector - r;
    }
    // Replaces the fill instead of adding to it: 452 + 600 is below 1200, so 372 data sectors get
    // 1200 - 600 - 372 = 228. The subtraction cannot go below zero, since data and fill together
    // are under 600 here.
    if (TotalSectors(dataSectors, fill) < kMinimumSectors) {
        fill = kMinimumSectors - kTrailerSectors - dataSectors;
    }
    return fill;
}

std::string ChunkFileName(const std::string& base, int number) {
    char suffix[16];
    std::snprintf(suffix, sizeof suffix, ".%0*d", kChunkDigits, number);
    return base + suffix;
}

// The order of the tests decides which message is given. The last two refusals leave the density
// and sector count filled in, so callers must go by `refusal`.
AtrVerdict JudgeAtr(const uint8_t* header, size_t headerBytes, uint64_t fileLength) {
    AtrVerdict verdict;
    if (headerBytes < kAtrHeaderSize) {
        verdict.refusal = "error reading ATR-Image";
        return verdict;
    }
    if (header[0] != 0x96 || header[1] != 0x02) {
        verdict.refusal = "not an ATR-Image";
        return verdict;
    }
    const uint64_t sectorSize = PickIntegerLE(header + 4, 2);
    // The size in bytes keeps 32 bits: the top four bits of the paragraph
    // count are lost.
    const uint32_t paragraphs =
        static_cast<uint32_t>(PickIntegerLE(header + 2, 2) | PickIntegerLE(header + 6, 2) << 16);
    // Widened to 64 bits after the cut, so that adding the boot bytes below cannot wrap.
    uint64_t size = static_cast<uint32_t>(paragraphs * 16u);
    const uint64_t bootBytes = uint64_t(kBootSectors) * kShortSectorSize;
    if (size < bootBytes) {
        verdict.refusal = "illegal ATR image";
        return verdict;
    }
    if (sectorSize == uint64_t(kShortSectorSize)) {
        verdict.sectors = static_cast<uint32_t>(size / kShortSectorSize);
    } else if (sectorSize == uint64_t(kHalfSectorSize)) {
        verdict.doubleDensity = true;
        // Sizes with short boot sectors lack 3 * 128 bytes against full ones, the same 384 that
        // are stored. For 720 sectors, 183,936 leaves 128 over; adding 384 gives 184,320 = 720 *
        // 256.
        if (size % kHalfSectorSize == uint64_t(kShortSectorSize)) {
            size += bootBytes;
        } else if (size % kHalfSectorSize != 0) {
            verdict.refusal = "illegal ATR image";
            return verdict;
        }
        verdict.sectors = static_cast<uint32_t>(size / kHalfSectorSize);
    } else {
        verdict.refusal = "illegal ATR image";
        return verdict;
    }
    // Only a shortage counts; bytes after the last sector are accepted. The upper limit exists
    // because the entry stores the count plus 1 in 18 bits.
    if (fileLength < AtrBytesRead(verdict.doubleDensity, verdict.sectors)) {
        verdict.refusal = "truncated ATR file";
    } else if (ReportedSectors(verdict.sectors) > kLengthMask - 1) {
        verdict.refusal = "ATR image too large";
    }
    return verdict;
}

// The minimum keeps the subtraction from wrapping for fewer than three sectors: two double-density
// sectors take 16 + 2 * 128 = 272 bytes.
uint64_t AtrBytesRead(bool doubleDensity, uint64_t sectors) {
    const uint64_t shortSectors =
        doubleDensity ? std::min<uint64_t>(sectors, kBootSectors) : sectors;
    return kAtrHeaderSize + uint64_t(kShortSectorSize) * shortSectors +
           uint64_t(kHalfSectorSize) * (sectors - shortSectors);
}

// The division is exact, as sector lengths are multiples of 16. 720 double-density sectors give
// 183,936 / 16 = 11,496 paragraphs, which JudgeAtr turns back into 720.
void AtrHeader(bool doubleDensity, uint64_t sectors, uint8_t* header) {
    const uint64_t paragraphs = (AtrBytesRead(doubleDensity, sectors) - kAtrHeaderSize) / 16;
    std::memset(header, 0, kAtrHeaderSize);
    header[0] = 0x96;
    header[1] = 0x02;
    PlaceIntegerLE(header + 2, 2, paragraphs);
    PlaceIntegerLE(header + 4, 2, doubleDensity ? kHalfSectorSize : kShortSectorSize);
    PlaceIntegerLE(header + 6, 2, paragraphs >> 16);
}

// For example, "C:\disks\My_game-1.ATR" becomes "MY_GAME-1" and one zero byte. The result has no
// terminator when all ten bytes are used.
void EntryName(const std::string& path, uint8_t* name) {
    const size_t slash = path.find_last_of("\\/");
    std::string file = path.substr(slash == std::string::npos ? 0 : slash + 1);
    if (file.size() > 4) {
        std::string ending = file.substr(file.size() - 4);
        std::transform(ending.begin(), ending.end(), ending.begin(),
                       [](char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c; });
        if (ending == ".atr") {
            file.resize(file.size() - 4);
        }
    }
    std::memset(name, 0, kNameSize);
    int used = 0;
    for (size_t i = 0; i < file.size() && used < kNameSize; ++i) {
        // Unsigned, so that bytes from 0x80 up fail the upper bound whatever the sign of char.
        // Skipped characters do not use up any of the ten places.
        const uint8_t c = static_cast<uint8_t>(file[i]);
        if (c < 0x20 || c > 0x7A || c == '`') {
            continue;
        }
        name[used++] = c >= 'a' && c <= 'z' ? uint8_t(c - 'a' + 'A') : c;
    }
}

// Returns the place from before the step. The 96th image gets slot 95, and the counters already
// stand at slot 0 of the next list, which Lists does not count until an image is added.
ListGrouping::Place ListGrouping::Add() {
    const Place place{fList, fSlot};
    if (++fSlot == kSlotsPerList) {
        ++fList;
        fSlot = 0;
    }
    return place;
}

// Does nothing at slot 0, so repeated breaks, or one right after a full list, create no empty
// list.
void ListGrouping::Break() {
    if (fSlot > 0) {
        ++fList;
        fSlot = 0;
    }
}

// Each comparison runs only when the data reaches far enough: 171 bytes for the signature, 512 +
// 22 for the creator line. A short file that is not empty therefore counts as foreign unless its
// signature is there.
bool IsForeignFile(const uint8_t* data, size_t size) {
    const size_t signatureEnd = size_t(kSignatureOffset) + kSignatureSize;
    const bool signature = size >= signatureEnd &&
                           std::memcmp(data + kSignatureOffset, kSignature, kSignatureSize) == 0;
    // The creator line up to its version number, which may be another one's:
    // the same test as corvane's proof that a file is an image it wrote.
    const size_t line = static_cast<size_t>(std::strchr(kInfoFirstLine, 'V') - kInfoFirstLine) + 1;
    const size_t lineStart = size_t(kInfoSector) * kSectorSize;
    const bool creator =
        size >= lineStart + line && std::memcmp(data + lineStart, kInfoFirstLine, line) == 0;
    return size > 0 && !signature && !creator;
}

} // namespace inspect::rules
