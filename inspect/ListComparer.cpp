// SPDX-License-Identifier: MIT
// An image against the file list it was made from (ListComparer.h).
#include "ListComparer.h"

#include "Commands.h"
#include "ImageChecker.h"
#include "InOrder.h"
#include "core/FileListInput.h"
#include "core/FileListReader.h"
#include "core/FilePath.h"
#include "core/InputFile.h"

#include <algorithm>
#include <cstring>
#include <deque>
#include <fstream>
#include <functional>
#include <memory>
#include <mutex>
#include <sstream>
#include <system_error>

#if !defined(CORVANE_SINGLE_THREAD)
#include <thread>
#endif

namespace inspect {

using namespace layout;
using namespace rules;

namespace {

// Images of the list opened and judged in one batch by a helper, image
// sectors of the blocks whose data one batch compares (4 MiB), and the
// batches handed on ahead of the one taken: enough to keep the helpers
// busy.
constexpr size_t kJudgedPerBatch = 32;
constexpr uint64_t kComparedPerBatch = 8192;
constexpr size_t kBatchesAhead = 8;

// Helper threads for the list's files: none where the descriptor limit
// leaves too few to spare (which file found none free would then depend
// on timing), or in a build without threads.
int FileHelpers() {
    return InputFile::HasDescriptorsToSpare() ? HelperThreads() : 0;
}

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

// The hex value is printed in every case, so a flags byte that equals neither constant as a whole
// can still be read from the report.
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

// Adds an "s" for every number but 1 ("0 sectors", "1 sector"), so it suits only words with a
// regular plural.
std::string Count(uint64_t count, const std::string& word) {
    return std::to_string(count) + " " + word + (count == 1 ? "" : "s");
}

} // namespace

ListComparer::ListComparer(const std::string& listName, ImageReader& reader, std::ostream& out,
                           std::ostream& err)
    : fListName(listName), fReader(reader), fOut(out), fErr(err), fHelpers(FileHelpers()) {}

void ListComparer::ReadList() {
    // Opened as corvane opens it: a file, a pipe or a FIFO, never a folder.
    FileListInput file(fListName);
    if (!file.IsOpen()) {
        throw ImageReadError(fListName + ": cannot open the file list");
    }
    const bool typed = file.FromStandardInput() && FileListInput::StandardInputIsTerminal();
    if (typed) {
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
    // The images are opened and judged ahead, in batches of lines, on a
    // few helpers (InOrder: a batch, not a file, per hand-over, since
    // waking a thread takes about as long as opening a file), and each line
    // is then taken in list order: its place, or the line that says why
    // corvane leaves it out. Without helpers, each image is judged when its
    // line is taken, right after it is read.
    struct Pending {
        FileListReader::Line line;
        std::string refusal;
        bool judged = false; // an AtrSource comes for it
    };
    struct Judged {
        std::vector<std::unique_ptr<AtrSource>> sources;
        std::exception_ptr failure; // of the one after them
    };
    // Lines typed at a terminal are each answered before the next is read.
    const int helpers = typed ? 0 : fHelpers;
    const size_t batch = helpers > 0 ? kJudgedPerBatch : 1;
    std::deque<Pending> pending;
    InOrder<Judged> judging(helpers, kBatchesAhead);
    std::vector<std::string> gathered; // paths of the batch not handed on yet
    Judged ready;
    size_t readyTaken = 0;
    auto hand = [&] {
        judging.Add([paths = std::move(gathered)] {
            Judged judged;
            try {
                for (const std::string& path : paths) {
                    judged.sources.push_back(std::make_unique<AtrSource>(path));
                }
            } catch (...) {
                judged.failure = std::current_exception();
            }
            return judged;
        });
        gathered.clear();
    };
    auto takeOldest = [&] {
        Pending& oldest = pending.front();
        std::unique_ptr<AtrSource> source;
        if (oldest.judged) {
            if (readyTaken == ready.sources.size()) {
                if (ready.failure) {
                    std::rethrow_exception(ready.failure);
                }
                if (judging.Empty()) {
                    hand();
                }
                ready = judging.Take();
                readyTaken = 0;
                if (ready.sources.empty()) {
                    std::rethrow_exception(ready.failure);
                }
            }
            source = std::move(ready.sources[readyTaken++]);
            oldest.refusal = source->GetRefusal();
        }
        if (oldest.line.isBreak) {
            grouping.Break();
        } else if (oldest.refusal.empty()) {
            const ListGrouping::Place place = grouping.Add();
            fExpected.push_back({std::move(*source), place.list, place.slot, 0});
        } else {
            if (!oldest.line.Refused()) {
                oldest.refusal += oldest.line.EncodingHint();
            }
            ++fLeftOut;
            fOut << "left out, as corvane leaves it out: " << oldest.line.text << " : "
                 << oldest.refusal << '\n';
        }
        pending.pop_front();
    };
    try {
        while (read([&] { return reader.Next(line); })) {
            pending.push_back({line, std::string(), false});
            Pending& added = pending.back();
            if (!line.isBreak) {
                added.refusal = line.Refusal();
                if (added.refusal.empty()) {
                    added.judged = true;
                    gathered.push_back(line.text);
                    if (gathered.size() == batch) {
                        hand();
                    }
                }
            }
            while (judging.Full() || (helpers == 0 && !pending.empty())) {
                takeOldest();
            }
        }
    } catch (...) {
        // The lines before the one that could not be read are taken first,
        // as they are without helpers; their own failure comes first then.
        const std::exception_ptr failure = std::current_exception();
        while (!pending.empty()) {
            takeOldest();
        }
        std::rethrow_exception(failure);
    }
    while (!pending.empty()) {
        takeOldest();
    }
    fExpectedLists = grouping.Lists();
    // The images follow the directory in list order, block after block.
    uint64_t start = PartitionListSector(fExpectedLists, fExpectedLists);
    for (Expected& expected : fExpected) {
        expected.startSector = start;
        start += BlockSectors(expected.source.GetReportedSectors());
    }
}

// Takes list and slot counted from 0 and prints the list counted from 1. An empty path, as for an
// extra entry, leaves out the parentheses. Counting the finding is left to the caller.
void ListComparer::Finding(int list, int slot, const std::string& path, const std::string& text) {
    fOut << "entry " << SlotId(slot) << " of partition list " << list + 1;
    if (!path.empty()) {
        fOut << " (" << path << ")";
    }
    fOut << ": " << text << '\n';
}

// Returns 0 only for a full match. Left-out lines are mentioned in the summary but do not add to
// the result.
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
    // fOther has no figure of its own in the summary but must count: an image with one additional,
    // wholly empty partition list has no differing, missing or extra entry, and would otherwise be
    // said to match.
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

struct ListComparer::Outcome {
    int list;
    int slot;
    std::string path;
    std::vector<std::string> findings; // joined by "; "
    char kind = 0;                     // 'd' differing (if findings), 'm' missing, 'x' extra
    bool waiting = false;              // for its data's comparison
    std::exception_ptr failure;        // of that comparison
};

void ListComparer::CompareEntries() {
    Directory dir = ReadDirectory(fReader);
    fImageLists = static_cast<int>(dir.numberOfLists);
    const int imageLists = fImageLists;
    if (imageLists != fExpectedLists) {
        ++fOther;
        fOut << "partition lists: the file list gives " << Count(fExpectedLists, "list")
             << ", the image has " << imageLists << '\n';
    }
    // The data of the images are compared in batches of a few MiB on a few
    // helpers (InOrder), each through a reader and buffers of its own,
    // while this thread walks the slots; the outcomes are printed in slot
    // order. Without helpers, each image's data are compared here, at its
    // slot.
    std::vector<std::unique_ptr<DataScratch>> scratches;
    std::vector<DataScratch*> freeScratches;
    std::vector<std::unique_ptr<ImageReader>> siblings;
    std::mutex scratchLock;
    DataScratch own{&fReader, {}, {}};
    struct Job {
        Expected* expected;
        uint64_t startSector;
        size_t outcome; // its index in `outcomes`, counted from the first
    };
    using Results = std::vector<std::pair<std::string, std::exception_ptr>>;
    InOrder<Results> comparing(fHelpers, kBatchesAhead);
    for (int i = 0; comparing.HasHelpers() && i <= fHelpers; ++i) {
        siblings.push_back(fReader.Sibling());
        scratches.emplace_back(new DataScratch{siblings.back().get(), {}, {}});
        freeScratches.push_back(scratches.back().get());
    }
    std::deque<Outcome> outcomes;
    size_t firstOutcome = 0; // the index of outcomes.front()
    std::vector<Job> gathered;
    uint64_t gatheredSectors = 0;
    std::deque<std::vector<Job>> handed; // in order, with `comparing`
    auto hand = [&] {
        comparing.Add([jobs = gathered, &scratchLock, &freeScratches] {
            DataScratch* scratch;
            {
                std::lock_guard<std::mutex> hold(scratchLock);
                scratch = freeScratches.back();
                freeScratches.pop_back();
            }
            Results results;
            for (const Job& job : jobs) {
                try {
                    results.emplace_back(
                        CompareData(job.expected->source, job.startSector, *scratch),
                        std::exception_ptr());
                } catch (...) {
                    results.emplace_back(std::string(), std::current_exception());
                }
            }
            std::lock_guard<std::mutex> hold(scratchLock);
            freeScratches.push_back(scratch);
            return results;
        });
        handed.push_back(std::move(gathered));
        gathered.clear();
        gatheredSectors = 0;
    };
    auto takeBatch = [&] {
        Results results = comparing.Take();
        const std::vector<Job> jobs = std::move(handed.front());
        handed.pop_front();
        for (size_t j = 0; j < jobs.size(); ++j) {
            Outcome& outcome = outcomes[jobs[j].outcome - firstOutcome];
            if (!results[j].first.empty()) {
                outcome.findings.push_back(std::move(results[j].first));
            }
            outcome.failure = results[j].second;
            outcome.waiting = false;
        }
    };
    // Prints the outcomes at the front that are complete; with `all`, waits
    // for every comparison.
    auto conclude = [&](bool all) {
        while (!outcomes.empty()) {
            if (outcomes.front().waiting) {
                if (!all && !comparing.Full()) {
                    return;
                }
                if (comparing.Empty()) {
                    hand();
                }
                takeBatch();
                continue;
            }
            Conclude(outcomes.front());
            outcomes.pop_front();
            ++firstOutcome;
        }
    };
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
            if (!expected && found.IsEmpty()) {
                continue;
            }
            outcomes.push_back({list, slot, std::string(), {}, 0, false, nullptr});
            Outcome& outcome = outcomes.back();
            if (!expected) {
                outcome.kind = 'x';
                outcome.findings.push_back("extra: " + NameText(found.bytes) + ", " +
                                           Count(found.ReportedSectors(), "sector") +
                                           " at sector " + std::to_string(found.StartSector()) +
                                           ", not in the file list");
            } else if (CompareFields(*expected, found, outcome)) {
                // The data are compared where the BlackBox reads them: at
                // the entry's own start sector.
                if (comparing.HasHelpers()) {
                    outcome.waiting = true;
                    gathered.push_back(
                        {expected, found.StartSector(), firstOutcome + outcomes.size() - 1});
                    gatheredSectors += BlockSectors(expected->source.GetReportedSectors());
                    if (gatheredSectors >= kComparedPerBatch) {
                        hand();
                    }
                } else {
                    std::string data = CompareData(expected->source, found.StartSector(), own);
                    if (!data.empty()) {
                        outcome.findings.push_back(std::move(data));
                    }
                }
            }
            conclude(false);
        }
    }
    if (!gathered.empty()) {
        hand();
    }
    conclude(true);
}

void ListComparer::Conclude(Outcome& outcome) {
    if (outcome.failure) {
        std::rethrow_exception(outcome.failure);
    }
    if (outcome.findings.empty()) {
        return;
    }
    if (outcome.kind == 'x') {
        ++fExtra;
    } else if (outcome.kind == 'm') {
        ++fMissing;
    } else {
        ++fDiffering;
    }
    std::string text;
    for (const std::string& finding : outcome.findings) {
        text += (text.empty() ? "" : "; ") + finding;
    }
    Finding(outcome.list, outcome.slot, outcome.path, text);
}

bool ListComparer::CompareFields(const Expected& expected, const Entry& found, Outcome& outcome) {
    const AtrSource& source = expected.source;
    outcome.path = source.GetPath();
    std::vector<std::string>& findings = outcome.findings;
    if (found.IsEmpty()) {
        outcome.kind = 'm';
        findings.push_back(expected.list < fImageLists
                               ? std::string("missing: the slot is empty in the image")
                               : "missing: the image has only " +
                                     Count(fImageLists, "partition list"));
        return false;
    }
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
    return true;
}

std::string ListComparer::CompareData(AtrSource& source, uint64_t startSector,
                                      DataScratch& scratch) {
    ImageReader& reader = *scratch.reader;
    std::vector<uint8_t>& imageBlock = scratch.imageBlock;
    const uint32_t sectors = source.GetSectors();
    const uint32_t reported = source.GetReportedSectors();
    // Atari sector k lies in half sector k of the block. The sectors past
    // the file's own, up to the 720 the device is shown, are fill: their
    // whole half sectors hold 0xFF, which is what the device reads there.
    const uint64_t first = startSector * kSectorSize + kHalfSectorSize;
    if (first + uint64_t(kHalfSectorSize) * reported > reader.GetSize()) {
        return "data: Atari sectors 1-" + std::to_string(reported) + " at sector " +
               std::to_string(startSector) + " would lie beyond the end of the image";
    }
    static const std::vector<uint8_t> fill(kHalfSectorSize, 0xFF);
    AtrSource::Sectors in = source.OpenSectors(scratch.atrBlock);
    uint64_t differing = 0;
    std::string firstDifference;
    for (uint32_t k0 = 1; k0 <= reported; k0 += kSectorsPerBlock) {
        const uint32_t count = std::min(kSectorsPerBlock, reported - k0 + 1);
        imageBlock.resize(size_t(kHalfSectorSize) * count);
        reader.Read(first + uint64_t(kHalfSectorSize) * (k0 - 1), imageBlock.data(),
                    imageBlock.size());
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
                const uint8_t* rest = imageBlock.data() + size_t(kHalfSectorSize) * (k - k0);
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
                              imageBlock.data() + size_t(kHalfSectorSize) * (k - k0), bytes)) {
                    offset += bytes;
                    k = last;
                    continue;
                }
            }
            const size_t length = isFill ? size_t(kHalfSectorSize) : source.SectorLength(k);
            const uint8_t* atr = isFill ? fill.data() : atrBlock + offset;
            const uint8_t* image = imageBlock.data() + size_t(kHalfSectorSize) * (k - k0);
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
    if (differing == 0) {
        return std::string();
    }
    return firstDifference + "; " + std::to_string(differing) + " of " + Count(reported, "sector") +
           " differ";
}

namespace {

// The comparison, once the image is checked.
int Conclude(ListComparer& comparer, const ImageChecker& checker, const ImageReader& reader,
             uint64_t problems, std::ostream& out) {
    if (checker.IsForeign()) {
        out << ForeignFileLine(reader.GetName()) << '\n';
        return kStatusFailed;
    }
    return comparer.Run(problems) == 0 ? kStatusOk : kStatusFailed;
}

} // namespace

int Compare(ImageReader& reader, const std::string& listName, uint64_t sectorsPerChunk,
            std::ostream& out, std::ostream& err) {
    ListComparer comparer(listName, reader, out, err);
    uint64_t problems = 0;
#if !defined(CORVANE_SINGLE_THREAD)
    // The image is checked on a thread of its own while the list is read
    // (its images opened and judged, a wait for the disk or the system per
    // file); its reports are held back and printed after the list's lines,
    // where one thread prints them. Only where the descriptor limit leaves
    // room for the checker's files beside the ones the list keeps open:
    // near the limit, which of the two found none free would depend on
    // timing.
    if (InputFile::HasDescriptorsToSpare()) {
        std::ostringstream held;
        ImageChecker checker(reader, held, sectorsPerChunk);
        std::exception_ptr failure;
        std::thread checking;
        try {
            checking = std::thread([&] {
                try {
                    problems = checker.Run();
                } catch (...) {
                    failure = std::current_exception();
                }
            });
        } catch (const std::system_error&) {
            // No thread to check on: checked after the list, as below.
        }
        if (checking.joinable()) {
            try {
                comparer.ReadList();
            } catch (...) {
                checking.join();
                throw;
            }
            checking.join();
            out << held.str();
            if (failure) {
                std::rethrow_exception(failure);
            }
            return Conclude(comparer, checker, reader, problems, out);
        }
    }
#endif
    comparer.ReadList();
    ImageChecker checker(reader, out, sectorsPerChunk);
    problems = checker.Run();
    return Conclude(comparer, checker, reader, problems, out);
}

} // namespace inspect
