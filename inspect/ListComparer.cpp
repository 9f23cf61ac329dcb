// SPDX-License-Identifier: MIT
#include "ListComparer.h"

#include "Commands.h"

#include "FileListInput.h"
#include "FileListReader.h"

#include <algorithm>
#include <cstring>
#include <fstream>
#include <iostream>

using namespace layout;

namespace {

constexpr uint32_t kSectorsPerBlock = 512; // Atari sectors compared per read
constexpr uint64_t kListBytes = kPartitionListSectors * kSectorSize;

// The entry name the BlackBox shows for an image: the file name (after the
// last backslash or forward slash) without a ".atr" ending in any case,
// unless that ending is all of it; of its characters those from 0x20 to 0x7A
// except the grave accent, in upper case, the first ten; zero bytes fill up
// the ten.
void EntryName(const std::string& path, uint8_t* name) {
    size_t slash = path.find_last_of("\\/");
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
        uint8_t c = static_cast<uint8_t>(file[i]);
        if (c < 0x20 || c > 0x7A || c == '`') {
            continue;
        }
        name[used++] = c >= 'a' && c <= 'z' ? uint8_t(c - 'a' + 'A') : c;
    }
}

std::string NameText(const uint8_t* name) {
    Entry entry;
    std::memcpy(entry.bytes, name, kNameSize);
    return "\"" + entry.Name() + "\"";
}

std::string DensityText(uint8_t flags) {
    std::string text = HexBytes(&flags, 1);
    if (flags == kFlagsSingleDensity) {
        text += " (128-byte sectors)";
    } else if (flags == kFlagsDoubleDensity) {
        text += " (256-byte sectors)";
    }
    return text;
}

std::string Count(uint64_t count, const std::string& word) {
    return std::to_string(count) + " " + word + (count == 1 ? "" : "s");
}

} // namespace

ListComparer::ListComparer(const std::string& listName, ImageReader& reader, std::ostream& out)
    : fListName(listName), fReader(reader), fOut(out) {}

void ListComparer::ReadList() {
    FileListInput file(fListName);
    if (!file.IsOpen()) {
        throw ImageReadError(fListName + ": cannot open the file list");
    }
    if (file.FromStandardInput() && FileListInput::StandardInputIsTerminal()) {
        std::cerr << FileListInput::TerminalNotice() << '\n';
    }
    // The grouping corvane applies: 96 images to a partition list; a break
    // closes the current list when it holds an image; images left out take
    // no slot.
    int list = 0;
    int slot = 0;
    FileListReader reader(file.Stream());
    FileListReader::Line line;
    while (reader.Next(line)) {
        if (line.isBreak) {
            if (slot > 0) {
                ++list;
                slot = 0;
            }
            continue;
        }
        std::string refusal = line.Refusal();
        if (refusal.empty()) {
            AtrSource source(line.text);
            refusal = source.GetRefusal();
            if (refusal.empty()) {
                fExpected.push_back({std::move(source), list, slot, 0});
                if (++slot == kSlotsPerList) {
                    ++list;
                    slot = 0;
                }
                continue;
            }
        }
        if (!line.Refused()) {
            refusal += line.EncodingHint();
        }
        fOut << "left out, as corvane leaves it out: " << line.text << " : " << refusal << '\n';
    }
    fExpectedLists = list + (slot > 0 ? 1 : 0);
    // The images follow the directory in list order, block after block.
    uint64_t start = PartitionListSector(fExpectedLists, fExpectedLists);
    for (Expected& expected : fExpected) {
        expected.startSector = start;
        start += BlockSectors(expected.source.GetReportedSectors());
    }
}

void ListComparer::Finding(int list, int slot, const std::string& path, const std::string& text) {
    fOut << "entry " << SlotId(slot) << " of partition list " << list + 1;
    if (!path.empty()) {
        fOut << " (" << path << ")";
    }
    fOut << ": " << text << '\n';
}

uint64_t ListComparer::Run() {
    ReadList();
    Directory dir = ReadDirectory(fReader);
    fImageLists = static_cast<int>(dir.numberOfLists);
    const int imageLists = fImageLists;
    if (imageLists != fExpectedLists) {
        ++fOther;
        fOut << "partition lists: the file list gives " << Count(fExpectedLists, "list")
             << ", the image has " << imageLists << '\n';
    }
    uint8_t listData[kListBytes];
    size_t next = 0;
    for (int list = 0; list < std::max(imageLists, fExpectedLists); ++list) {
        if (list < imageLists) {
            fReader.Read(dir.listSectors[list] * kSectorSize, listData, sizeof listData);
        } else {
            std::memset(listData, 0xFF, sizeof listData);
        }
        for (int slot = 0; slot < kSlotsPerList; ++slot) {
            Entry found;
            std::memcpy(found.bytes, listData + EntryOffset(slot), sizeof found.bytes);
            Expected* expected = nullptr;
            if (next < fExpected.size() && fExpected[next].list == list &&
                fExpected[next].slot == slot) {
                expected = &fExpected[next++];
            }
            if (expected) {
                CompareEntry(*expected, found);
            } else if (!found.IsEmpty()) {
                ++fExtra;
                Finding(list, slot, "",
                        "extra: " + NameText(found.bytes) + ", " +
                            Count(found.ReportedSectors(), "sector") + " at sector " +
                            std::to_string(found.StartSector()) + ", not in the file list");
            }
        }
    }
    const uint64_t findings = fDiffering + fMissing + fExtra + fOther;
    fOut << fReader.GetName();
    if (findings == 0) {
        fOut << " matches " << fListName << ": " << Count(fExpected.size(), "image") << " in "
             << Count(fExpectedLists, "partition list") << ", every entry and sector equal\n";
    } else {
        fOut << " does not match " << fListName << ": " << fDiffering << " differing, " << fMissing
             << " missing and " << fExtra << " extra entries\n";
    }
    return findings;
}

void ListComparer::CompareEntry(const Expected& expected, const Entry& found) {
    const AtrSource& source = expected.source;
    if (found.IsEmpty()) {
        ++fMissing;
        Finding(expected.list, expected.slot, source.GetPath(),
                expected.list < fImageLists
                    ? std::string("missing: the slot is empty in the image")
                    : "missing: the image has only " + Count(fImageLists, "partition list"));
        return;
    }
    std::vector<std::string> findings;
    uint8_t name[kNameSize];
    EntryName(source.GetPath(), name);
    if (std::memcmp(name, found.bytes, kNameSize) != 0) {
        findings.push_back("name: expected " + NameText(name) + ", found " + NameText(found.bytes));
    }
    const uint8_t flags = source.IsDoubleDensity() ? kFlagsDoubleDensity : kFlagsSingleDensity;
    if (found.Flags() != flags) {
        findings.push_back("density: expected " + DensityText(flags) + ", found " +
                           DensityText(found.Flags()));
    }
    if (found.ReportedSectors() != source.GetReportedSectors()) {
        findings.push_back("length: expected " + Count(source.GetReportedSectors(), "sector") +
                           ", found " + std::to_string(found.ReportedSectors()));
    }
    if (found.StartSector() != expected.startSector) {
        findings.push_back("start sector: expected " + std::to_string(expected.startSector) +
                           ", found " + std::to_string(found.StartSector()));
    }
    // The data are compared where the BlackBox reads them: at the entry's
    // own start sector.
    CompareData(source, found.StartSector(), findings);
    if (!findings.empty()) {
        ++fDiffering;
        std::string text;
        for (const std::string& finding : findings) {
            text += (text.empty() ? "" : "; ") + finding;
        }
        Finding(expected.list, expected.slot, source.GetPath(), text);
    }
}

void ListComparer::CompareData(const AtrSource& source, uint64_t startSector,
                               std::vector<std::string>& findings) {
    const uint32_t sectors = source.GetSectors();
    // Atari sector k lies in half sector k of the block.
    const uint64_t first = startSector * kSectorSize + kHalfSectorSize;
    if (first + uint64_t(kHalfSectorSize) * sectors > fReader.GetSize()) {
        findings.push_back("data: Atari sectors 1-" + std::to_string(sectors) + " at sector " +
                           std::to_string(startSector) + " would lie beyond the end of the image");
        return;
    }
    std::ifstream in = source.OpenSectors();
    uint64_t differing = 0;
    std::string firstDifference;
    for (uint32_t k0 = 1; k0 <= sectors; k0 += kSectorsPerBlock) {
        const uint32_t count = std::min(kSectorsPerBlock, sectors - k0 + 1);
        fImageBlock.resize(size_t(kHalfSectorSize) * count);
        fReader.Read(first + uint64_t(kHalfSectorSize) * (k0 - 1), fImageBlock.data(),
                     fImageBlock.size());
        source.ReadSectors(in, k0, count, fAtrBlock);
        size_t offset = 0;
        for (uint32_t k = k0; k < k0 + count; ++k) {
            const size_t length = source.SectorLength(k);
            const uint8_t* atr = fAtrBlock.data() + offset;
            const uint8_t* image = fImageBlock.data() + size_t(kHalfSectorSize) * (k - k0);
            offset += length;
            auto mismatch = std::mismatch(atr, atr + length, image);
            if (mismatch.first == atr + length) {
                continue;
            }
            if (differing++ == 0) {
                const uint64_t byte = first + uint64_t(kHalfSectorSize) * (k - 1);
                firstDifference = "Atari sector " + std::to_string(k) + " differs first, at byte " +
                                  std::to_string(mismatch.first - atr) + " (image sector " +
                                  std::to_string(byte / kSectorSize) + "): the ATR holds " +
                                  HexBytes(mismatch.first, 1) + ", the image " +
                                  HexBytes(mismatch.second, 1);
            }
        }
    }
    if (differing != 0) {
        findings.push_back(firstDifference + "; " + std::to_string(differing) + " of " +
                           Count(sectors, "sector") + " differ");
    }
}

namespace inspect {

int Compare(ImageReader& reader, const std::string& listName, std::ostream& out) {
    ListComparer comparer(listName, reader, out);
    return comparer.Run() == 0 ? kStatusOk : kStatusFailed;
}

} // namespace inspect
