// SPDX-License-Identifier: MIT
// An image against the file list it was made from (ListComparer.h).
#include "ListComparer.h"

#include "Commands.h"
#include "ImageChecker.h"
#include "core/FileListInput.h"
#include "core/FileListReader.h"
#include "core/FilePath.h"

#include <algorithm>
#include <cstring>
#include <fstream>
#include <functional>

namespace inspect {

using namespace layout;
using namespace rules;

namespace {

// Atari sectors compared per read. Twice as many in the browser's build,
// where each read is a call into JavaScript that costs more than the
// processor's cache saves there; natively the smaller blocks are faster.
#if defined(__EMSCRIPTEN__)
constexpr uint32_t kSectorsPerBlock = 1024;
#else
constexpr uint32_t kSectorsPerBlock = 512;
#endif
constexpr uint64_t kListBytes = kPartitionListSectors * kSectorSize;

// The name's bytes up to its last one that is not zero, quoted: a byte after
// a zero shows as well ("SMALL\x00\x00\x00\x00Q").
std::string NameText(const uint8_t* name) {
    size_t size = kNameSize;
    while (size > 0 && name[size - 1] == 0) {
        --size;
    }
    return QuotedText(name, size);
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

// Whether the `size` bytes at `a` and `b` are equal. Runs of 128 bytes are
// compared as sixteen 8-byte words folded into one, a fixed loop that the
// compiler turns into wide instructions: the browser build's C library
// compares byte by byte in memcmp, which took most of its compare's time.
// Runs of 32 tested the fold after every two of the browser's 16-byte
// vectors, and took a third longer there.
bool SameBytes(const uint8_t* a, const uint8_t* b, size_t size) {
    constexpr size_t kRun = 128;
    constexpr size_t kWord = 8;
    size_t i = 0;
    for (; i + kRun <= size; i += kRun) {
        uint64_t other = 0;
        for (size_t k = 0; k < kRun; k += kWord) {
            uint64_t x;
            uint64_t y;
            std::memcpy(&x, a + i + k, kWord);
            std::memcpy(&y, b + i + k, kWord);
            other |= x ^ y;
        }
        if (other != 0) {
            return false;
        }
    }
    return std::memcmp(a + i, b + i, size - i) == 0;
}

std::string Count(uint64_t count, const std::string& word) {
    return std::to_string(count) + " " + word + (count == 1 ? "" : "s");
}

} // namespace

ListComparer::ListComparer(const std::string& listName, ImageReader& reader, std::ostream& out,
                           std::ostream& err)
    : fListName(listName), fReader(reader), fOut(out), fErr(err) {}

void ListComparer::ReadList() {
    // Opened as corvane opens it: a file, a pipe or a FIFO, never a folder.
    FileListInput file(fListName);
    if (!file.IsOpen()) {
        throw ImageReadError(fListName + ": cannot open the file list");
    }
    if (file.FromStandardInput() && FileListInput::StandardInputIsTerminal()) {
        fErr << FileListInput::TerminalNotice() << '\n';
    }
    // The images are placed as corvane places them (rules::ListGrouping).
    ListGrouping grouping;
    FileListReader reader(file.Stream());
    FileListReader::Line line;
    // A read error reaches here as the exception of the stream's buffer.
    auto read = [this](const std::function<bool()>& step) {
        try {
            return step();
        } catch (const std::ios_base::failure&) {
            throw ImageReadError(fListName + ": error reading the file list");
        }
    };
    if (read([&] { return reader.StartsWithAtrSignature(); })) {
        fOut << FileListInput::AtrImageNotice(fListName) << '\n';
    }
    while (read([&] { return reader.Next(line); })) {
        if (line.isBreak) {
            grouping.Break();
            continue;
        }
        std::string refusal = line.Refusal();
        if (refusal.empty()) {
            AtrSource source(line.text);
            refusal = source.GetRefusal();
            if (refusal.empty()) {
                const ListGrouping::Place place = grouping.Add();
                fExpected.push_back({std::move(source), place.list, place.slot, 0});
                continue;
            }
        }
        if (!line.Refused()) {
            refusal += line.EncodingHint();
        }
        ++fLeftOut;
        fOut << "left out, as corvane leaves it out: " << line.text << " : " << refusal << '\n';
    }
    fExpectedLists = grouping.Lists();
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

uint64_t ListComparer::Run(uint64_t problems) {
    bool compared = true;
    try {
        CompareEntries();
    } catch (const LayoutError&) {
        // Verify has reported why (its problems are counted below).
        compared = problems == 0;
        if (compared) {
            throw;
        }
    }
    const uint64_t findings = fDiffering + fMissing + fExtra + fOther;
    fOut << fReader.GetName();
    if (findings == 0 && problems == 0) {
        fOut << " matches " << fListName << ": sound, " << Count(fExpected.size(), "image")
             << " in " << Count(fExpectedLists, "partition list")
             << ", every entry and sector equal";
    } else {
        fOut << " does not match " << fListName << ": ";
        if (problems != 0) {
            fOut << Count(problems, "problem") << " found, ";
        }
        if (compared) {
            fOut << fDiffering << " differing, " << fMissing << " missing and " << fExtra
                 << " extra entries";
        } else {
            fOut << "the directory cannot be followed, so no entry was compared";
        }
    }
    if (fLeftOut != 0) {
        fOut << "; " << Count(fLeftOut, "line") << " of the list left out, as corvane leaves "
             << (fLeftOut == 1 ? "it" : "them") << " out";
    }
    fOut << '\n';
    return findings + problems;
}

void ListComparer::CompareEntries() {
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
}

void ListComparer::CompareEntry(Expected& expected, const Entry& found) {
    AtrSource& source = expected.source;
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

void ListComparer::CompareData(AtrSource& source, uint64_t startSector,
                               std::vector<std::string>& findings) {
    const uint32_t sectors = source.GetSectors();
    const uint32_t reported = source.GetReportedSectors();
    // Atari sector k lies in half sector k of the block. The sectors past
    // the file's own, up to the 720 the device is shown, are fill: their
    // whole half sectors hold 0xFF, which is what the device reads there.
    const uint64_t first = startSector * kSectorSize + kHalfSectorSize;
    if (first + uint64_t(kHalfSectorSize) * reported > fReader.GetSize()) {
        findings.push_back("data: Atari sectors 1-" + std::to_string(reported) + " at sector " +
                           std::to_string(startSector) + " would lie beyond the end of the image");
        return;
    }
    static const std::vector<uint8_t> fill(kHalfSectorSize, 0xFF);
    AtrSource::Sectors in = source.OpenSectors(fAtrBlock);
    uint64_t differing = 0;
    std::string firstDifference;
    for (uint32_t k0 = 1; k0 <= reported; k0 += kSectorsPerBlock) {
        const uint32_t count = std::min(kSectorsPerBlock, reported - k0 + 1);
        fImageBlock.resize(size_t(kHalfSectorSize) * count);
        fReader.Read(first + uint64_t(kHalfSectorSize) * (k0 - 1), fImageBlock.data(),
                     fImageBlock.size());
        const uint8_t* atrBlock = nullptr;
        if (k0 <= sectors) {
            atrBlock = in.Read(k0, std::min(count, sectors - k0 + 1));
        }
        const uint32_t end = k0 + count;
        size_t offset = 0;
        for (uint32_t k = k0; k < end; ++k) {
            const bool isFill = k > sectors;
            // A run that is equal as a whole, the rule, is passed over at
            // once: the fill to the end of the block, or 256-byte sectors,
            // which lie in the ATR as they lie in the image. A sector of the
            // run that differs is then looked at on its own.
            if (isFill) {
                const uint8_t* rest = fImageBlock.data() + size_t(kHalfSectorSize) * (k - k0);
                const int bytes = kHalfSectorSize * static_cast<int>(end - k);
                k += static_cast<uint32_t>(ImageChecker::FirstOther(rest, 0, bytes, 0xFF) /
                                           kHalfSectorSize);
                if (k == end) {
                    break;
                }
            } else if (source.SectorLength(k) == kHalfSectorSize) {
                const uint32_t last = std::min(end - 1, sectors);
                const size_t bytes = size_t(kHalfSectorSize) * (last - k + 1);
                if (SameBytes(atrBlock + offset,
                              fImageBlock.data() + size_t(kHalfSectorSize) * (k - k0), bytes)) {
                    offset += bytes;
                    k = last;
                    continue;
                }
            }
            const size_t length = isFill ? size_t(kHalfSectorSize) : source.SectorLength(k);
            const uint8_t* atr = isFill ? fill.data() : atrBlock + offset;
            const uint8_t* image = fImageBlock.data() + size_t(kHalfSectorSize) * (k - k0);
            offset += isFill ? 0 : length;
            // Equal sectors are the rule: SameBytes finds that at memory
            // speed, the byte-wise search runs only where a difference is.
            if (SameBytes(atr, image, length)) {
                continue;
            }
            auto mismatch = std::mismatch(atr, atr + length, image);
            if (differing++ == 0) {
                const uint64_t byte = first + uint64_t(kHalfSectorSize) * (k - 1);
                firstDifference =
                    "Atari sector " + std::to_string(k) +
                    (isFill ? " (fill after the ATR's " + Count(sectors, "sector") + ")" : "") +
                    " differs first, at byte " + std::to_string(mismatch.first - atr) +
                    " (image sector " + std::to_string(byte / kSectorSize) +
                    "): " + (isFill ? "expected " : "the ATR holds ") +
                    HexBytes(mismatch.first, 1) + ", the image " + HexBytes(mismatch.second, 1);
            }
        }
    }
    if (differing != 0) {
        findings.push_back(firstDifference + "; " + std::to_string(differing) + " of " +
                           Count(reported, "sector") + " differ");
    }
}

int Compare(ImageReader& reader, const std::string& listName, uint64_t sectorsPerChunk,
            std::ostream& out, std::ostream& err) {
    ListComparer comparer(listName, reader, out, err);
    comparer.ReadList();
    ImageChecker checker(reader, out, sectorsPerChunk);
    const uint64_t problems = checker.Run();
    if (checker.IsForeign()) {
        out << ForeignFileLine(reader.GetName()) << '\n';
        return kStatusFailed;
    }
    return comparer.Run(problems) == 0 ? kStatusOk : kStatusFailed;
}

} // namespace inspect
