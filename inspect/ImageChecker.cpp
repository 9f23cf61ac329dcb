// SPDX-License-Identifier: MIT
// Every rule of the format checked on an image, each finding reported (ImageChecker.h).
#include "ImageChecker.h"

#include "InOrder.h"
#include "core/InputFile.h"
#include "core/LittleEndian.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <mutex>
#include <sstream>

namespace inspect {

using namespace layout;
using namespace rules;

namespace {

std::string Hex2(uint8_t value) {
    return HexBytes(&value, 1);
}

// Lists are counted from 0 in the code and from 1 in the reports: index 0 reads "partition list
// 1".
std::string ListLabel(int list) {
    return "partition list " + std::to_string(list + 1);
}

std::string EntryLabel(int list, int slot) {
    return "entry " + SlotId(slot) + " of " + ListLabel(list);
}

// Whether the upper 128 bytes of each of `halves` half sectors from `data`
// on, the room behind a 128-byte Atari sector, all hold 0xFF: words folded
// into one, as FirstOther does, with one branch at the end.
bool UpperHalvesFilled(const uint8_t* data, uint64_t halves) {
    constexpr int kWord = 8;
    uint64_t other = 0;
    for (uint64_t h = 0; h < halves; ++h) {
        // The upper half starts 128 bytes into its 256-byte half sector: for h = 1 it covers bytes
        // 384-511 from `data`.
        const uint8_t* upper = data + kHalfSectorSize * h + kShortSectorSize;
        for (int k = 0; k < kHalfSectorSize - kShortSectorSize; k += kWord) {
            uint64_t word;
            // Copied rather than read through a cast pointer, so the data need no 8-byte
            // alignment.
            std::memcpy(&word, upper + k, kWord);
            // The inverse of a word of 0xFF bytes is zero, so one cleared bit anywhere leaves a
            // bit set in `other`, and no later word can remove it.
            other |= ~word;
        }
    }
    return other == 0;
}

} // namespace

// How many helpers Run uses: a negative value leaves the number to HelperThreads(), 0 keeps the
// whole check on one thread, and a positive value is taken as it stands.
int ImageChecker::sHelperCount = -1;
// In bytes: 64 << 20 is 67108864. Run checks an image smaller than this on one thread.
uint64_t ImageChecker::sHelpedFrom = uint64_t(64) << 20;

// The threads that check image blocks for a helped attempt (Run). The walk
// through the directory gathers the blocks into batches of a few MiB,
// which the helpers take in turn (InOrder); a helper checks a batch with
// a checker of its own, through a reader of its own, and only tells
// whether it holds a finding. The walk takes the answers back in its order
// and ends the attempt at the first batch with one.
class ImageChecker::BlockHelpers {
public:
    // One reader and one checker are made for each helper asked for, because neither is shared
    // between batches that run at the same time. Check takes a checker from fFree without testing
    // for an empty list, so there must be as many checkers as batches under way. Without helpers
    // the loop makes nothing.
    BlockHelpers(const ImageReader& image, uint64_t sectorsPerChunk, int count)
        : fBatches(count, 4 * static_cast<size_t>(std::max(count, 1))) {
        for (int i = 0; fBatches.HasHelpers() && i < count; ++i) {
            fReaders.push_back(image.Sibling());
            fCheckers.emplace_back(new ImageChecker(*fReaders.back(), fNowhere, sectorsPerChunk));
            fFree.push_back(fCheckers.back().get());
        }
    }

    // False when no helper could be had; Run then does the whole check itself instead of adding
    // blocks that nobody would take.
    bool Started() const { return fBatches.HasHelpers(); }

    // The next block of the walk.
    void Add(uint64_t start, uint64_t reported, bool doubleDensity) {
        // A block is never split: the batch goes out once its blocks together reach kBatchSectors,
        // so one large block can make a batch longer than that.
        fNext.push_back({start, reported, doubleDensity});
        fNextSectors += BlockSectors(reported);
        if (fNextSectors >= kBatchSectors) {
            Hand();
        }
    }
    // Waits for every block added; throws BlockFindings if one holds a finding.
    void Finish() {
        // The last blocks rarely fill a batch; without this they would never be checked.
        if (!fNext.empty()) {
            Hand();
        }
        while (!fBatches.Empty()) {
            TakeOldest();
        }
    }

private:
    // 4 MiB of image: few hand-overs, and a batch fits into a processor's
    // cache beside the reader's buffers.
    static constexpr uint64_t kBatchSectors = 8192;

    // What CheckImageBlock needs except the label: a helper's reports are not printed, so the walk
    // does not build one.
    struct Block {
        uint64_t start;
        uint64_t reported;
        bool doubleDensity;
    };

    void Hand() {
        // The job owns its blocks, since fNext is filled again by the walk while the helper still
        // reads them.
        fBatches.Add([this, blocks = std::move(fNext)] { return Check(blocks); });
        // A vector that was moved from may hold anything, so it is emptied explicitly before the
        // next batch is gathered.
        fNext.clear();
        fNextSectors = 0;
        // Taking an answer whenever the queue is full bounds the batches in flight, and lets a
        // finding end the walk early rather than only in Finish.
        if (fBatches.Full()) {
            TakeOldest();
        }
    }
    void TakeOldest() {
        if (fBatches.Take()) {
            // Thrown on the walk's own thread, from within Add or Finish; it passes up through
            // CheckPartitionLists and RunChecks to Run, which drops the attempt.
            throw BlockFindings();
        }
    }

    // On a helper: whether the blocks hold a finding. A read that fails
    // counts as one: the check on one thread reports it in its place.
    bool Check(const std::vector<Block>& blocks) {
        ImageChecker* checker;
        {
            // The lock covers only the list of free checkers; the blocks are checked outside it,
            // or the helpers would wait for each other.
            std::lock_guard<std::mutex> hold(fLock);
            checker = fFree.back();
            fFree.pop_back();
        }
        bool findings = false;
        try {
            for (const Block& block : blocks) {
                // The label may be empty because it is used for nothing but the text of reports,
                // which go to fNowhere.
                checker->CheckImageBlock(std::string(), block.start, block.reported,
                                         block.doubleDensity);
                // The count is never set back, so a checker that once found something also answers
                // true for its later batches. That changes nothing: one true answer is enough for
                // Run to discard the attempt.
                if (checker->fProblems != 0) {
                    findings = true;
                    break;
                }
            }
        } catch (...) {
            findings = true;
        }
        std::lock_guard<std::mutex> hold(fLock);
        // Given back after a failure too, because a later batch relies on finding a free checker.
        fFree.push_back(checker);
        return findings;
    }

    // A stream without a buffer drops whatever is written to it.
    std::ostream fNowhere{nullptr}; // the helpers' checkers only count
    // Declared before the checkers, which keep references to the readers, so that the readers are
    // destroyed after them.
    std::vector<std::unique_ptr<ImageReader>> fReaders;
    std::vector<std::unique_ptr<ImageChecker>> fCheckers;
    // Guards fFree, the one list that the helpers change between them.
    std::mutex fLock;
    std::vector<ImageChecker*> fFree; // checkers no helper uses now
    std::vector<Block> fNext;         // being gathered
    uint64_t fNextSectors = 0;
    // Last: its helpers stop before what they use goes.
    InOrder<bool> fBatches;
};

ImageChecker::ImageChecker(ImageReader& reader, std::ostream& out, uint64_t sectorsPerChunk)
    : fReader(reader), fOut(out), fSectorsPerChunk(sectorsPerChunk) {
    // Both members get a defined content because the steps that fill them may be skipped. Entries
    // of 0xFF bytes have the form of an empty slot, so CheckDriveSlots expects an unassigned drive
    // wherever the first list gave no usable entry.
    std::memset(fConfig, 0, sizeof fConfig);
    std::memset(fFirstListEntries, 0xFF, sizeof fFirstListEntries);
}

// Gives the index of the first byte in [from, to) that is not `value`, or `to` itself if there is
// none; callers test for a clean range by comparing with `to`. An empty range is clean.
int ImageChecker::FirstOther(const uint8_t* data, int from, int to, uint8_t value) {
    // Runs of 128 bytes are read as sixteen 8-byte words and folded into
    // one with a fixed loop that the compiler turns into wide vector
    // instructions (and that a sanitizer checks as sixteen reads, not 128),
    // with one branch a run; only a run that holds another byte is searched
    // byte by byte.
    constexpr int kRun = 128;
    constexpr int kWord = 8;
    // The multiplication copies the byte into all eight places of the word: 0x20 becomes
    // 0x2020202020202020, whatever the byte order of the machine.
    const uint64_t pattern = value * uint64_t(0x0101010101010101);
    int i = from;
    for (; i + kRun <= to; i += kRun) {
        uint64_t other = 0;
        for (int k = 0; k < kRun; k += kWord) {
            uint64_t word;
            std::memcpy(&word, data + i + k, kWord);
            other |= word ^ pattern;
        }
        if (other != 0) {
            break;
        }
    }
    // Starts at the run that held another byte, or at the rest shorter than a run. For bytes
    // 252-511, 260 in all, two runs are folded and the last 4 bytes are compared here.
    for (; i < to; ++i) {
        if (data[i] != value) {
            return i;
        }
    }
    return to;
}

// Each finding counts as a problem, but only the first kReportsPerKind of a kind are printed, so
// that one damaged area cannot bury the other kinds. RunChecks prints how many were held back.
// `kind` is both the key of the count and a part of that closing line, so checks that belong
// together must pass the same text.
void ImageChecker::Report(const char* kind, Place place, const std::string& text) {
    ++fProblems;
    uint64_t& count = fKinds[kind];
    if (count == 0) {
        // The order of first appearance, which RunChecks follows for its closing lines.
        fKindOrder.push_back(kind);
    }
    if (++count > kReportsPerKind) {
        return;
    }
    fOut << "sector " << place.sector;
    // A negative byte stands for a finding about a whole sector or file, and only the sector is
    // printed.
    if (place.byte >= 0) {
        fOut << " byte " << place.byte;
    }
    fOut << ": " << text << '\n';
}

void ImageChecker::ExpectBytes(const char* kind, uint64_t sector, const uint8_t* data, int offset,
                               const uint8_t* expected, int size, const std::string& what) {
    // The whole field is compared and reported at its first byte, not at the byte that differs,
    // since the text shows all of its bytes.
    if (std::memcmp(data + offset, expected, size) == 0) {
        return;
    }
    Report(kind, {sector, offset},
           what + ": expected " + HexBytes(expected, size) + ", found " +
               HexBytes(data + offset, size));
}

// `first` is the index of the first wrong byte, already found by the caller; it must be below
// `to`, as that byte is read for the text. One report covers the whole range, however many bytes
// are wrong.
void ImageChecker::ReportFill(const char* kind, uint64_t sector, const uint8_t* data, int from,
                              int to, int first, uint8_t value, const std::string& what) {
    // Counted from `first` on, as the bytes before it are known to match. With three wrong bytes
    // in 256-511 the text ends in "(3 of bytes 256-511 differ)"; a single wrong byte gets no such
    // note.
    auto differing =
        std::count_if(data + first, data + to, [value](uint8_t b) { return b != value; });
    std::string text = what + ": expected " + Hex2(value) + ", found " + Hex2(data[first]);
    if (differing > 1) {
        text += " (" + std::to_string(differing) + " of bytes " + std::to_string(from) + "-" +
                std::to_string(to - 1) + " differ)";
    }
    Report(kind, {sector, first}, text);
}

void ImageChecker::ExpectNumber(const char* kind, uint64_t sector, int offset, uint64_t expected,
                                uint64_t found, const std::string& what) {
    if (expected != found) {
        Report(kind, {sector, offset},
               what + ": expected " + std::to_string(expected) + ", found " +
                   std::to_string(found));
    }
}

// Returns the number of problems. A large image is first tried with helpers, which check the image
// blocks while this thread walks through the directory. The attempt's text is held back, because a
// helper can only say that a batch has a finding, not print it in its place. If no block has one,
// the held text is the complete output; otherwise it is thrown away and everything is checked
// again on this thread, so the output is the same either way.
uint64_t ImageChecker::Run() {
#if !defined(CORVANE_SINGLE_THREAD)
    const int helpers = sHelperCount < 0 ? HelperThreads() : sHelperCount;
    // The helpers' readers open the files once more each.
    if (helpers > 0 && !fReader.IsInMemory() && fReader.GetSize() >= sHelpedFrom &&
        InputFile::HasDescriptorsToSpare()) {
        std::ostringstream held;
        // A separate checker, so that this one keeps its initial state and can start from the
        // beginning if the attempt is dropped. It runs RunChecks, not Run, and so starts no
        // attempt of its own.
        ImageChecker attempt(fReader, held, fSectorsPerChunk);
        bool findings = false;
        uint64_t problems = 0;
        {
            // The inner scope stops the helpers before the results are used or the check starts
            // again. The attempt's fHelpers points into it, so the attempt must not run once the
            // scope is left.
            BlockHelpers blockHelpers(fReader, fSectorsPerChunk, helpers);
            if (!blockHelpers.Started()) {
                return RunChecks();
            }
            attempt.fHelpers = &blockHelpers;
            try {
                // Findings outside the image blocks do not end the attempt: they are reported into
                // `held` and counted as usual.
                problems = attempt.RunChecks();
            } catch (const BlockFindings&) {
                findings = true;
            } catch (...) {
                // What one thread would have printed before the failure.
                fOut << held.str();
                throw;
            }
        }
        if (!findings) {
            fOut << held.str();
            // The attempt has done all the printing, closing lines included; what remains is to
            // make this checker answer as if it had done the work.
            TakeResults(attempt);
            return problems;
        }
        // The attempt ended before anything that changes the reader
        // (CheckChunks): the check starts again from the beginning.
    }
#endif
    return RunChecks();
}

// Copies the results a caller can ask for after Run. The counts for each kind stay behind, since
// the attempt has already printed from them.
void ImageChecker::TakeResults(const ImageChecker& attempt) {
    fSectors = attempt.fSectors;
    fProblems = attempt.fProblems;
    fForeign = attempt.fForeign;
    fListCount = attempt.fListCount;
    fImageCount = attempt.fImageCount;
}

// The order of the steps matters. The number of lists decides fLayoutKnown, which the later checks
// ask. CheckConfigSector fills fConfig and CheckPartitionLists fills the first list's entries,
// both needed by CheckDriveSlots. The walk through the lists also leaves fNextImageSector at the
// end of the last block, from which CheckChunks and CheckEnd work out the size the image should
// have.
uint64_t ImageChecker::RunChecks() {
    fSectors = fReader.GetSectorCount();
    {
        uint8_t start[2 * kSectorSize];
        // A file may be shorter than two sectors; only the bytes it has are read and judged.
        const size_t size =
            static_cast<size_t>(std::min<uint64_t>(sizeof start, fReader.GetSize()));
        fReader.Read(0, start, size);
        if (IsForeignFile(start, size)) {
            fForeign = true;
            // A file of another kind counts as one problem and is not described here; fForeign
            // tells it apart from a damaged image, for which hundreds of reports would be of no
            // use.
            return ++fProblems;
        }
    }
    if (fSectors > kInfoSector) {
        const uint8_t* info = fReader.Sector(kInfoSector);
        fListCount = PickIntegerLE(info + kListCountOffset, kListCountSize);
        // The index one past the last list gives the first sector after the directory, which is
        // also where the first image block belongs.
        const uint64_t directoryEnd = PartitionListSector(fListCount, fListCount);
        if (fListCount == 0) {
            Report("info sector", {kInfoSector, kListCountOffset},
                   "info sector: number of partition lists: expected at least 1, found 0");
        } else if (directoryEnd > fSectors) {
            Report("info sector", {kInfoSector, kListCountOffset},
                   "info sector: number of partition lists: " + std::to_string(fListCount) +
                       " partition lists need sectors 0-" + std::to_string(directoryEnd - 1) +
                       ", but the image has only " + std::to_string(fSectors) + " sectors");
        } else {
            // From here on there is at least one list and all of them lie inside the image, so the
            // checks of the directory can read its sectors without testing each against the end.
            fLayoutKnown = true;
        }
    }
    // Checked even when the layout is unknown, as most of its fields do not depend on the
    // directory.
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
    // Without a usable number of lists, the places of the lists and blocks would be guesses, and
    // each would bring false reports.
    if (fLayoutKnown) {
        CheckPartListList();
        CheckPartitionLists();
        CheckDriveSlots();
    }
    // After the lists, because it needs the end of the last block, and before the checks of the
    // size, because it may drop stale chunk files and so make the image shorter.
    CheckChunks();
    // An image of 1000 bytes, for example, has 488 bytes left over.
    if (fReader.GetSize() % kSectorSize != 0) {
        Report("size", {fSectors, -1},
               "end of image: the image has " + std::to_string(fReader.GetSize()) +
                   " bytes, not a whole number of 512-byte sectors (" +
                   std::to_string(fReader.GetSize() % kSectorSize) + " bytes left over)");
    }
    CheckEnd();
    // One line for each kind that had more findings than were printed, in the order in which the
    // kinds first turned up.
    for (const std::string& kind : fKindOrder) {
        const uint64_t count = fKinds[kind];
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
    const char* const kind = "chunk files";
    const uint64_t chunkBytes = fSectorsPerChunk * kSectorSize;
    const auto& chunks = fReader.GetChunks();
    if (fLayoutKnown) {
        // The directory tells where the image ends; chunk files that begin
        // at or beyond that are left over from an earlier, larger image of
        // the same name.
        const uint64_t total = TotalSectors(fNextImageSector, FillSectors(fNextImageSector));
        // Starts at 1 because the first chunk file is never dropped. The chunks are in order of
        // their offsets, so the first that begins at or past the end settles all after it. With
        // chunks of 1000 sectors and an image of 2500, those at 0, 1000 and 2000 stay and one at
        // 3000 is stale.
        size_t keep = 1;
        while (keep < chunks.size() && chunks[keep].startOffset < total * kSectorSize) {
            ++keep;
        }
        if (keep < chunks.size()) {
            // The chunk file that holds the end of the image, named in each report so that the
            // user can see where the files should stop.
            const std::string last = chunks[keep - 1].fileName;
            for (size_t c = keep; c < chunks.size(); ++c) {
                Report(kind, {chunks[c].startOffset / kSectorSize, -1},
                       "chunk file " + chunks[c].fileName + " is stale: the image ends at sector " +
                           std::to_string(total - 1) + ", in " + last +
                           ", so this file is left over from an earlier image");
            }
            // Only after the reports, which still need the names of the dropped files. The number
            // of sectors is taken anew, or CheckEnd would count the stale files as part of the
            // image.
            fReader.DropChunksFrom(keep);
            fSectors = fReader.GetSectorCount();
        }
    }
    const std::string expected =
        std::to_string(chunkBytes) + " bytes (" + std::to_string(fSectorsPerChunk) + " sectors)";
    // Each chunk before the last must have exactly the full size, since a shorter or longer one
    // would shift all the data after it. The last may be shorter, but neither empty nor longer.
    for (size_t c = 0; c < chunks.size(); ++c) {
        const ImageReader::Chunk& chunk = chunks[c];
        const Place place{chunk.startOffset / kSectorSize, -1};
        const bool last = c + 1 == chunks.size();
        if (!last && chunk.size != chunkBytes) {
            Report(kind, place,
                   "chunk file " + chunk.fileName + ": expected " + expected + ", found " +
                       std::to_string(chunk.size) + " bytes; only the last chunk may be shorter");
        } else if (last && chunk.size == 0) {
            Report(kind, place, "chunk file " + chunk.fileName + " is empty");
        } else if (last && chunk.size > chunkBytes) {
            // A lone chunk file larger than a chunk is most likely a whole
            // image that only has a chunk's name (written without -s).
            const std::string whole =
                c == 0 ? " (" + chunk.fileName +
                             " was read as the first chunk of a split image; give --single " +
                             chunk.fileName + " to read it as one whole image)"
                       : std::string();
            Report(kind, place,
                   "chunk file " + chunk.fileName + ": expected at most " + expected + ", found " +
                       std::to_string(chunk.size) + " bytes" + whole);
        }
    }
    // Means something only when the layout is known, which the condition below asks first.
    const uint64_t total = TotalSectors(fNextImageSector, FillSectors(fNextImageSector));
    if (fLayoutKnown && !fReader.GetLaterChunks().empty() &&
        fReader.GetSize() >= total * kSectorSize) {
        // The chunks in a row hold the whole image: the files after the gap
        // are left over from an earlier, larger image, not a missing part.
        for (int later : fReader.GetLaterChunks()) {
            Report(kind, {uint64_t(later) * fSectorsPerChunk, -1},
                   "chunk file " + ChunkFileName(fReader.GetName(), later) +
                       " is stale: the image ends at sector " + std::to_string(total - 1) +
                       ", in " + chunks.back().fileName +
                       ", so this file is left over from an earlier image");
        }
        // The gap in the numbering is harmless here, so the missing files must not be reported as
        // well.
        return;
    }
    // The image needs more than the chunks in a row hold, or its size is unknown, so each number
    // left out before a later file is a finding.
    for (int missing : fReader.GetMissingChunks()) {
        Report(kind, {uint64_t(missing) * fSectorsPerChunk, -1},
               "chunk file " + ChunkFileName(fReader.GetName(), missing) +
                   " is missing, but a later chunk file exists");
    }
}

void ImageChecker::CheckConfigSector() {
    const char* const kind = "config sector";
    // Kept in a member, because CheckDriveSlots compares the drive slots only after the partition
    // lists have been read.
    std::memcpy(fConfig, fReader.Sector(kConfigSector), kSectorSize);
    const auto signature = reinterpret_cast<const uint8_t*>(kSignature);
    if (std::memcmp(fConfig + kSignatureOffset, signature, kSignatureSize) != 0) {
        Report(kind, {kConfigSector, kSignatureOffset},
               "config sector signature: expected " + QuotedText(signature, kSignatureSize) +
                   ", found " + QuotedText(fConfig + kSignatureOffset, kSignatureSize));
    }
    for (const FixedField& field : kFixedConfigFields) {
        ExpectBytes(kind, kConfigSector, fConfig, field.offset, field.bytes, field.size,
                    std::string("config sector ") + field.what);
    }
    if (fLayoutKnown) {
        // The expected sector depends on the number of lists, so it can be told only when that
        // number is usable. The field is a 3-byte little-endian number.
        ExpectNumber(kind, kConfigSector, kFirstListOffset, PartitionListSector(fListCount, 0),
                     PickIntegerLE(fConfig + kFirstListOffset, 3),
                     "config sector: sector of the first partition list");
    }
    uint8_t checksum[2];
    // Computed over the bytes as found, not as they should be: a wrong byte whose checksum was
    // made to match brings one report, while a byte damaged later brings a second one here.
    Checksum(fConfig, kChecksummedBytes, checksum[0], checksum[1]);
    ExpectBytes(kind, kConfigSector, fConfig, kChecksumOffset, checksum, 2,
                "config sector checksum (A, S) over bytes 0-253");
    ExpectFill(kind, kConfigSector, fConfig, kConfigFillFrom, kSectorSize, 0xFF,
               [] { return std::string("config sector bytes 256-511"); });
}

void ImageChecker::CheckInfoSector() {
    const char* const kind = "info sector";
    uint8_t info[kSectorSize];
    // A copy of its own, so the checks below do not depend on how long the reader keeps the
    // sector.
    std::memcpy(info, fReader.Sector(kInfoSector), kSectorSize);

    const auto* text = reinterpret_cast<const uint8_t*>(kInfoFirstLine);
    const int firstLine = static_cast<int>(sizeof kInfoFirstLine); // the text and its 0x9B
    if (std::memcmp(info, text, firstLine - 1) != 0 || info[firstLine - 1] != kEndOfLine) {
        Report(kind, {kInfoSector, 0},
               "info text, first line: expected " + QuotedText(text, firstLine - 1) +
                   " and 0x9B, found " + QuotedText(info, firstLine));
    }
    // Further lines of printable text, each ended by 0x9B, then 0xFF.
    int end = kInfoTextBytes;
    // Goes back from the end of the text area to the last 0x9B; `end` is then the index just after
    // it. If there is none, `end` becomes 0, the line count is 0 and the whole area is expected to
    // hold 0xFF.
    while (end > 0 && info[end - 1] != kEndOfLine) {
        --end;
    }
    const int lines = static_cast<int>(std::count(info, info + end, kEndOfLine));
    // The first line was compared above. One report is enough here, as a damaged text would
    // otherwise bring one for nearly each of its bytes.
    for (int i = firstLine; i < end; ++i) {
        if (info[i] != kEndOfLine && (info[i] < 0x20 || info[i] > 0x7E)) {
            Report(kind, {kInfoSector, i},
                   "info text: expected printable characters or 0x9B, found " + Hex2(info[i]));
            break;
        }
    }
    if (lines != kInfoTextLines) {
        Report(kind, {kInfoSector, 0},
               "info text: expected " + std::to_string(kInfoTextLines) +
                   " lines, each ended by 0x9B, found " + std::to_string(lines));
    }
    ExpectFill(kind, kInfoSector, info, end, kInfoTextBytes, 0xFF,
               [] { return std::string("info sector, after the text"); });
    ExpectNumber(kind, kInfoSector, kPartListListOffset, kPartListListSector,
                 PickIntegerLE(info + kPartListListOffset, 3),
                 "info sector: sector of the list of partition lists");
    ExpectFill(kind, kInfoSector, info, kInfoFillFrom, kSectorSize, 0xFF,
               [] { return std::string("info sector bytes 261-511"); });
}

void ImageChecker::CheckPartListList() {
    const char* const kind = "list of partition lists";
    // The list may take several sectors; entry r of its sector q belongs to partition list q *
    // kListPointersPerSector + r, counted from 0.
    const uint64_t sectors = PartListListSectors(fListCount);
    for (uint64_t q = 0; q < sectors; ++q) {
        const uint64_t sector = kPartListListSector + q;
        const uint8_t* data = fReader.Sector(sector);
        for (uint64_t r = 0; r < kListPointersPerSector; ++r) {
            const uint64_t list = q * kListPointersPerSector + r;
            const int offset = static_cast<int>(kListPointerSize * r);
            if (list < fListCount) {
                ExpectNumber(kind, sector, offset, PartitionListSector(fListCount, list),
                             PickIntegerLE(data + offset, kListPointerSize),
                             "list of partition lists: sector of " +
                                 ListLabel(static_cast<int>(list)));
            } else {
                // The unused entries up to byte 509, at once; the report
                // names the entry that holds the first wrong byte.
                const int bad = FirstOther(data, offset, kListPointerBytes, 0xFF);
                if (bad < kListPointerBytes) {
                    // Rounds down to the start of the entry. With entries of 3 bytes, a wrong byte
                    // 100 belongs to the entry at byte 99, which in the first sector is entry 34.
                    const int at = bad - bad % kListPointerSize;
                    ExpectFill(kind, sector, data, at, at + kListPointerSize, 0xFF, [&] {
                        return "list of partition lists: unused entry " +
                               std::to_string(q * kListPointersPerSector + at / kListPointerSize +
                                              1) +
                               " (there are " + std::to_string(fListCount) + " partition lists)";
                    });
                }
                // The scan above went to the end of the entries, so the remaining ones of this
                // sector are done.
                break;
            }
        }
        ExpectFill(kind, sector, data, kListPointerBytes, kSectorSize, 0xFF,
                   [] { return std::string("list of partition lists, bytes 510-511"); });
    }
}

void ImageChecker::CheckPartitionLists() {
    const char* const kind = "partition lists";
    // The blocks follow the directory without gaps, in the order of the entries; CheckEntry moves
    // this on by one block for each image.
    fNextImageSector = PartitionListSector(fListCount, fListCount);
    // The whole list is read first: checking its images reads on elsewhere.
    uint8_t list[kPartitionListSectors * kSectorSize];
    for (uint64_t index = 0; index < fListCount; ++index) {
        const int number = static_cast<int>(index);
        const uint64_t base = PartitionListSector(fListCount, index);
        fReader.Read(base * kSectorSize, list, sizeof list);
        ExpectFill(kind, base, list, 0, kSectorSize, 0xFF,
                   [&] { return ListLabel(number) + ", its first sector"; });
        // The entries of a list are packed from its first slot on, so after one empty slot the
        // rest of the list must be empty. This starts anew for each list.
        bool seenEmpty = false;
        // Runs on across the sectors of the list and is raised in the head of the inner loop, so
        // `continue` for an empty or rejected entry still moves it on.
        int slot = 0;
        for (uint64_t s = 1; s < kPartitionListSectors; ++s) {
            const uint64_t sector = base + s;
            const uint8_t* data = list + s * kSectorSize;
            // The first sector with entries begins with positions that hold none; slot 0 lies
            // behind them.
            const int first = s == 1 ? kUnusedPositions : 0;
            ExpectFill(kind, sector, data, 0, first * kEntrySize, 0xFF,
                       [&] { return ListLabel(number) + ", unused bytes before entry 1A"; });
            ExpectFill(kind, sector, data, kEntryBytesPerSector, kSectorSize, 0xFF,
                       [&] { return ListLabel(number) + ", bytes 252-511 of a sector"; });
            for (int position = first; position < kEntriesPerListSector; ++position, ++slot) {
                Entry entry;
                const int offset = position * kEntrySize;
                std::memcpy(entry.bytes, data + offset, sizeof entry.bytes);
                if (entry.IsEmpty()) {
                    if (slot == 0) {
                        Report("partition entries", {sector, offset},
                               EntryLabel(number, slot) +
                                   " is empty: expected an image, every partition list holds "
                                   "at least one");
                    }
                    // No report in itself: a list may end early.
                    seenEmpty = true;
                    continue;
                }
                // An entry whose number and flags are both wrong is taken for
                // a damaged empty slot rather than for an image.
                const bool looksUsed = entry.EntryNumber() == kFirstEntryNumber + slot ||
                                       entry.Flags() == kFlagsSingleDensity ||
                                       entry.Flags() == kFlagsDoubleDensity;
                // Such an entry is not taken for an image: it neither moves fNextImageSector nor
                // adds to fImageCount, so stray bytes do not shift the expected place of later
                // blocks. One correct value, the number or the flags, is enough to be taken for an
                // image, and CheckEntry then reports the wrong one.
                if (seenEmpty || !looksUsed) {
                    Report("partition entries", {sector, offset},
                           EntryLabel(number, slot) +
                               (seenEmpty ? " follows an empty slot, so it must be empty"
                                          : " is neither an image entry nor an empty slot") +
                               ": expected 18 bytes of 0xFF, found " +
                               HexBytes(entry.bytes, sizeof entry.bytes));
                    // The slots after a rejected entry are held to the same rule as those after an
                    // empty one.
                    seenEmpty = true;
                    continue;
                }
                // Kept for CheckDriveSlots before its fields are checked, as a drive slot is
                // compared with the entry as it stands, right or wrong.
                if (index == 0) {
                    fFirstListEntries[slot] = entry;
                }
                CheckEntry(number, slot, entry, sector);
            }
        }
    }
    // Waits for the last answers, so that no helper is still reading, and no finding still open,
    // when the steps after the lists begin.
    if (fHelpers) {
        fHelpers->Finish();
    }
}

// Reports each wrong field of an image entry by itself, then places its block and has it checked.
// Where the block lies is taken from the blocks before it and not from the entry, so one wrong
// start sector brings one report and leaves the following entries unaffected.
void ImageChecker::CheckEntry(int list, int slot, const Entry& entry, uint64_t sector) {
    const char* const kind = "partition entries";
    const std::string label = EntryLabel(list, slot);
    // The entry's first byte within its sector; the reports add the offset of the field to it.
    const int base = static_cast<int>(EntryOffset(slot) % kSectorSize);
    const uint8_t* b = entry.bytes;

    // The name: characters 0x20-0x5F, then zero bytes up to byte 9.
    bool ended = false;
    // Once a zero byte is seen, only zero bytes may follow: for "AB", 0x00, "C" the report is
    // about the fourth byte. The first wrong byte ends the check, so a name brings at most one
    // report.
    for (int i = 0; i < kNameSize; ++i) {
        if (b[i] == 0) {
            ended = true;
        } else if (ended || b[i] < kLowestNameChar || b[i] > kHighestNameChar) {
            Report(kind, {sector, base + i},
                   label + ", name: expected " +
                       (ended ? std::string("0x00 after the end of the name")
                              : std::string("a character 0x20-0x5F or 0x00")) +
                       ", found " + Hex2(b[i]));
            break;
        }
    }
    // The number follows from the slot alone and starts again in each list.
    const auto number = static_cast<uint8_t>(kFirstEntryNumber + slot);
    if (b[kEntryNumberOffset] != number) {
        Report(kind, {sector, base + kEntryNumberOffset},
               label + ", entry number: expected " + Hex2(number) + ", found " +
                   Hex2(b[kEntryNumberOffset]));
    }
    if (b[kFlagsOffset] != kFlagsSingleDensity && b[kFlagsOffset] != kFlagsDoubleDensity) {
        Report(kind, {sector, base + kFlagsOffset},
               label +
                   ", flags: expected 0x80 (128-byte sectors) or 0xA0 (256-byte sectors), "
                   "found " +
                   Hex2(b[kFlagsOffset]));
    }
    // The length reaches only into the two low bits of this byte. A value of 0x05 leaves 0x04
    // after the mask and is reported.
    if ((b[17] & ~kLengthHighByteMask & 0xFF) != 0) {
        Report(kind, {sector, base + 17},
               label + ", length: expected bits 2-7 of byte 17 clear, found " + Hex2(b[17]));
    }
    const uint64_t reported = entry.ReportedSectors();
    // The stored length is one more than the number of sectors: 720 sectors are stored as 721, so
    // the text adds 1 to the minimum.
    if (reported < kMinimumReportedSectors) {
        Report(kind, {sector, base + kLengthOffset},
               label + ", length: expected at least " +
                   std::to_string(kMinimumReportedSectors + 1) + " (720 sectors and 1), found " +
                   std::to_string(entry.Length()));
    }

    const uint64_t expected = fNextImageSector;
    const uint64_t start = entry.StartSector();
    if (start != expected) {
        std::string why;
        // Tested first, so that a start past the end is named as such and not as a mere gap.
        if (start >= fSectors) {
            why = ", beyond the end of the image";
        } else if (start < expected) {
            why = ", inside the blocks before it";
        } else {
            why = ", leaving a gap after the block before it";
        }
        Report(kind, {sector, base + kStartOffset},
               label + ", start sector: expected " + std::to_string(expected) +
                   " (right after the block before it), found " + std::to_string(start) + why);
    }
    // Counts from the expected start but with the length found, so a wrong length does shift the
    // expected start of every later block.
    fNextImageSector = expected + BlockSectors(reported);
    ++fImageCount;
    // Each block starts where the one before it ends, so after one that passes the end of the
    // image all later ones do too. They are neither read nor reported again, but their entries are
    // still checked and counted and fNextImageSector still grows, as CheckEnd needs the full size
    // for its report.
    if (!fBlocksInside) {
        return;
    }
    // fNextImageSector is the sector after the block, so a block that ends exactly with the image
    // is accepted.
    if (fNextImageSector > fSectors) {
        fBlocksInside = false;
        Report(kind, {sector, base + kStartOffset},
               label + ": its block, sectors " + std::to_string(expected) + "-" +
                   std::to_string(fNextImageSector - 1) + ", lies beyond the end of the image (" +
                   std::to_string(fSectors) + " sectors)");
        return;
    }
    // The helpers get the place worked out here, not the start sector of the entry, just as the
    // check on this thread does.
    if (fHelpers) {
        fHelpers->Add(expected, reported, entry.IsDoubleDensity());
        return;
    }
    CheckImageBlock("image " + SlotId(slot) + " of " + ListLabel(list), expected, reported,
                    entry.IsDoubleDensity());
}

// Checks the padding of one block, not the Atari data. Sector i of the block holds half sectors 2i
// and 2i + 1. Half sector h holds Atari sector h for h from 1 to `reported`; half sector 0 and
// those after `reported` are fill. An Atari sector of 128 bytes leaves the upper part of its half
// sector as padding. The caller makes sure that the block lies inside the image.
void ImageChecker::CheckImageBlock(const std::string& label, uint64_t start, uint64_t reported,
                                   bool doubleDensity) {
    const uint64_t sectors = BlockSectors(reported);
    // Half sectors from here on hold whole 256-byte Atari sectors, which may
    // hold anything; the sectors made only of them need not be read.
    const uint64_t fullFrom = doubleDensity ? kBootSectors + 1 : reported + 1;
    // Rounded up to the first sector whose two halves are both full. With 720 sectors in double
    // density and three boot sectors, fullFrom is 4 and skipFrom is 2, the sector of halves 4 and
    // 5.
    const uint64_t skipFrom = (fullFrom + 1) / 2;
    // One past the last sector whose two halves both hold Atari sectors. For 720 that is 360:
    // sector 359 holds halves 718 and 719, while sector 360 holds half 720 beside a fill half and
    // must be read. The test for 0 keeps the subtraction from wrapping round.
    const uint64_t skipEnd = reported == 0 ? 0 : (reported - 1) / 2 + 1;
    // Sectors from here on hold fill half sectors only.
    const uint64_t fillFrom = reported / 2 + 1;
    // Sectors from 1 up to here hold two 128-byte Atari sectors.
    const uint64_t shortLast = std::min(reported, fullFrom - 1);
    // The same sum for the 128-byte sectors. A single-density block of 720 gives 360, so sectors
    // 1-359 can be scanned together; three boot sectors give 2, so only sector 1 can.
    const uint64_t shortEnd = shortLast == 0 ? 0 : (shortLast - 1) / 2 + 1;
    // The exact check of one sector, half by half, which makes the reports. A half with a full
    // 256-byte Atari sector meets neither condition and is passed over.
    const auto checkSector = [&](uint64_t i, const uint8_t* data) {
        for (int half = 0; half < 2; ++half) {
            const uint64_t h = 2 * i + half;
            const int from = half * kHalfSectorSize;
            if (h == 0 || h > reported) {
                ExpectFill("image fill half sectors", start + i, data, from, from + kHalfSectorSize,
                           0xFF, [&] {
                               return label + ", fill half sector " + std::to_string(h) +
                                      " of the block";
                           });
            } else if (h < fullFrom) {
                ExpectFill("upper halves of 128-byte sectors", start + i, data,
                           from + kShortSectorSize, from + kHalfSectorSize, 0xFF, [&] {
                               return label + ", Atari sector " + std::to_string(h) +
                                      " (128 bytes), rest of its half sector";
                           });
            }
        }
    };
    // The sectors are taken as long runs of what the reader holds; a run
    // of fill sectors, or of 128-byte sectors, is scanned at once, and only
    // a sector found to hold another byte is looked at half by half, for
    // its reports.
    for (uint64_t i = 0; i < sectors;) {
        // Jumps over the full sectors. In a single-density block skipFrom is not below skipEnd, so
        // this is never taken.
        if (i >= skipFrom && i < skipEnd) {
            i = skipEnd;
            continue;
        }
        // Ends the request just before the skipped sectors, so they are not read along with the
        // boot sectors. The range must not be empty, or a single-density block would be cut in two
        // for nothing.
        const uint64_t end =
            i < skipFrom && skipFrom < skipEnd ? std::min(sectors, skipFrom) : sectors;
        uint64_t run = 0;
        // The reader may hand out fewer sectors than asked for; `run` tells how many the span
        // holds, and the outer loop asks again for the rest.
        const uint8_t* span = fReader.Sectors(start + i, end - i, run);
        for (uint64_t j = 0; j < run; ++j) {
            if (i + j >= 1 && i + j < shortEnd) {
                // As far as both the span and the 128-byte sectors reach.
                const uint64_t n = std::min(run - j, shortEnd - (i + j));
                if (UpperHalvesFilled(span + kSectorSize * j, 2 * n)) {
                    // One less than was scanned, because the loop itself adds the last step. If
                    // the scan fails, only this sector is looked at closely, and the next pass
                    // tries the rest of the run again.
                    j += n - 1;
                    continue;
                }
            } else if (i + j >= fillFrom) {
                const int bytes = static_cast<int>(kSectorSize * (run - j));
                const int other = FirstOther(span + kSectorSize * j, 0, bytes, 0xFF);
                // Passes over the clean sectors before the wrong byte: with `other` at 1300 two
                // sectors are clean and the third is checked. On a clean run `other` equals
                // `bytes` and j arrives at `run`.
                j += static_cast<uint64_t>(other) / kSectorSize;
                if (j == run) {
                    break;
                }
            }
            // Reached by sector 0, by a sector whose halves are of different kinds, and by one in
            // which a scan found another byte.
            checkSector(i + j, span + kSectorSize * j);
        }
        i += run;
    }
}

// Rebuilds each drive slot of the config sector from the entry with the same number in the first
// partition list and compares it with the slot found. Needs fConfig and fFirstListEntries to be
// filled before.
void ImageChecker::CheckDriveSlots() {
    for (int d = 0; d < kDrives; ++d) {
        const Entry& entry = fFirstListEntries[d];
        uint8_t expected[kDriveSlotSize];
        std::string what = "config sector, drive " + std::to_string(d) + ": expected ";
        if (entry.IsEmpty()) {
            UnassignedDriveSlot(d, expected);
            what += "the unassigned form (slot " + SlotId(d) + " of partition list 1 is empty)";
        } else {
            AssignedDriveSlot(d, entry.bytes, expected);
            what += "a copy of entry " + SlotId(d) +
                    " of partition list 1 with the drive number in byte 17";
        }
        const uint8_t* slot = fConfig + kDriveSlotSize * d;
        // The first byte that differs, or kDriveSlotSize if none does. One report for each drive
        // names that byte alone.
        const int first =
            static_cast<int>(std::mismatch(slot, slot + kDriveSlotSize, expected).first - slot);
        if (first < kDriveSlotSize) {
            Report("config sector drive slots", {kConfigSector, kDriveSlotSize * d + first},
                   what + "; byte " + std::to_string(first) + " of the slot should be " +
                       Hex2(expected[first]) + ", found " + Hex2(slot[first]));
        }
    }
}

void ImageChecker::CheckEnd() {
    const char* const kind = "size";
    if (fLayoutKnown) {
        // A disc read back holds whatever the burning added after the
        // image: zero sectors, which the device never reads. Anything else
        // there is reported below as a wrong size.
        const uint64_t total = TotalSectors(fNextImageSector, FillSectors(fNextImageSector));
        uint64_t s = total;
        while (s < fSectors && FirstOther(fReader.Sector(s), 0, kSectorSize, 0x00) == kSectorSize) {
            ++s;
        }
        // Only if every sector after the image is zero; a single other byte leaves fSectors as it
        // is. The note is printed without counting as a problem.
        if (s > total && s == fSectors) {
            fOut << "sector " << total << ": " << fSectors - total
                 << " zero sectors after the image, as burning adds; ignored\n";
            // The checks below then see the image without the added sectors, and its size comes
            // out right.
            fSectors = total;
        }
    }
    const Place end{fSectors, -1};
    const std::string count = std::to_string(fSectors);
    if (fSectors % kSectorsPerCdSector != 0) {
        Report(kind, end,
               "end of image: the image has " + count +
                   " sectors, expected a multiple of 4 (whole 2048-byte CD sectors)");
    }
    if (fSectors < kMinimumSectors) {
        Report(kind, end,
               "end of image: the image has " + count + " sectors, expected at least " +
                   std::to_string(kMinimumSectors));
    }
    // Sectors from fillFrom up to trailerFrom must hold 0xFF, and those from trailerFrom up to
    // `stop` must hold zero.
    uint64_t fillFrom;
    uint64_t trailerFrom;
    uint64_t stop;
    if (fLayoutKnown) {
        const uint64_t fill = FillSectors(fNextImageSector);
        const uint64_t total = TotalSectors(fNextImageSector, fill);
        if (fSectors != total) {
            Report(kind, end,
                   "end of image: expected " + std::to_string(total) +
                       " sectors (the data end at sector " + std::to_string(fNextImageSector) +
                       ", then " + std::to_string(fill) +
                       " fill sectors and the 600-sector trailer), found " + count +
                       (fSectors < total ? ": the image is truncated" : ""));
        }
        // The fill starts right after the last block. The trailer is placed by the expected size,
        // not by the end of the file, so a truncated image is still compared in the right places.
        fillFrom = fNextImageSector;
        trailerFrom = total - kTrailerSectors;
        // Keeps the reads inside the image. If the blocks already pass its end, fillFrom is not
        // below this and nothing is read.
        stop = std::min(total, fSectors);
    } else {
        // Without the directory, only the trailer at the very end can be checked.
        trailerFrom = fSectors >= kTrailerSectors ? fSectors - kTrailerSectors : 0;
        // Where the fill would begin is unknown, so no sector is taken for fill. An image shorter
        // than the trailer is compared as trailer from sector 0.
        fillFrom = trailerFrom;
        stop = fSectors;
    }
    for (uint64_t s = fillFrom; s < stop; ++s) {
        const uint8_t* data = fReader.Sector(s);
        if (s < trailerFrom) {
            ExpectFill("fill sectors", s, data, 0, kSectorSize, 0xFF,
                       [] { return std::string("fill sector"); });
        } else {
            // Counted from 1 in the report: the sector at trailerFrom is trailer sector 1.
            ExpectFill("trailer", s, data, 0, kSectorSize, 0x00, [&] {
                return "trailer sector " + std::to_string(s - trailerFrom + 1) + " of 600";
            });
        }
    }
}

} // namespace inspect
