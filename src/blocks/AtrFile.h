// SPDX-License-Identifier: MIT
// The block of one ATR disk image: validated when it is made, copied into the
// CD image one Atari sector per 256-byte half sector when it is written.
//
// In the CD image the block holds, in half sectors: one fill half sector,
// Atari sectors 1..N, then F fill half sectors, so that Atari sector k lies in
// half sector k and the block ends on a whole sector. Images of fewer than
// 720 sectors are filled up to 720.
#pragma once

#include "blocks/PartitionEntry.h"
#include "core/CDBlock.h"
#include "core/InputFile.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

class AtrFile : public CDBlock {
public:
    // The partition entry's length field holds sector count + 1 in 18 bits.
    static constexpr uint32_t kMaxReportedSectors = PartitionEntry::kMaxReportedSectors;

    // The length of the 16-byte header of every ATR file.
    static constexpr size_t kHeaderSize = 16;

    // Opens and checks the image; throws an ErrorObject when it is unusable.
    explicit AtrFile(const char* path);

    // The same in two steps, for a check made on another thread: the block
    // is made by the calling thread, and CheckFile (which makes every system
    // call of the check, and throws as the constructor does) by the other;
    // the block is used only once its check has passed. Its memory is the
    // thread's that makes it: a block that the list keeps made by a helper
    // would take it from the helper's own pool, and leave what the list's
    // reading gives back to the main thread's pool unused.
    struct Unchecked {};
    AtrFile(const char* path, Unchecked);
    void CheckFile();
    // Test seam: checks an image from its first `headerBytes` bytes (16 are
    // needed) and the length of its file, without opening it, by the same
    // rules as above; for the tests and fuzzers that check headers without
    // files (such a block has no file identity).
    AtrFile(const char* path, const uint8_t* header, size_t headerBytes, int64_t fileLength);
    ~AtrFile() override;

    bool IsAtrFile() override { return true; }
    // Copies the image from the file its name leads to now: the one kept
    // open since the check (or opened by ReadAhead) when it still is that
    // file, else the file opened again by name, which, when it is another
    // file than the one checked, must have the same sector size and count
    // and be none of the run's outputs; else it throws "error opening X: it
    // changed after it was checked".
    void WriteData(RCPtr<ImageWriter>& writer) override;

    // Reads up to `size` bytes of the image file, from its first byte on, in
    // order; returns how many arrived (fewer only where the file ends).
    using Source = std::function<size_t(uint8_t* data, size_t size)>;
    // Copies the block from `read` through the writer, reading exactly
    // GetBytesRead() bytes; throws FileReadError when the source ends first.
    void CopyFrom(const Source& read, ImageWriter& writer) const;
    // The bytes of the file that a copy reads: the header and N sectors.
    int64_t GetBytesRead() const;

    // Readies the copy ahead of WriteData into `writer`: finds the file to
    // copy as WriteData would, and asks the system to read it in, so that
    // it is in memory by the time WriteData copies it; it stays open for
    // WriteData when the run may keep one more file open. An image that
    // cannot be opened, or changed, is left to WriteData to report.
    //
    // Without a writer it touches nothing but this block and the files, so
    // that another thread can ready this image while the writer copies an
    // earlier one (never while this one is copied): a file that the name
    // leads to now and that is not the one checked is then kept with its
    // fit to the plan checked, and WriteData asks the writer whether it is
    // one of the run's outputs.
    void ReadAhead(const ImageWriter* writer);

    const char* GetPath() const { return fPath.get(); }
    // The part after the last backslash or forward slash, or the whole path.
    const char* GetFileName() const;
    // Fills exactly 10 bytes: upper-cased printable characters of the file
    // name without its ".atr", then zero bytes. No terminator is added.
    void GetShortName(uint8_t* out) const;
    bool IsDoubleDensity() const { return fIsDoubleDensity != 0; }
    uint32_t GetNumberOfSectors() const;
    // The 18 bytes of the partition entry of `image` (null: an empty slot)
    // in slot `slot` of a partition list; its start sector must be set.
    static void EncodeEntry(const AtrFile* image, int slot, uint8_t* entry);
    // The identity of the file that was checked (unknown for an image
    // checked without a file), so that outputs can be compared with it.
    FileIdentity GetIdentity() const;

private:
    void Check(const uint8_t* header, size_t headerBytes, int64_t fileLength);
    // F: the fill half sectors after the data.
    uint32_t GetFillHalfSectors() const;
    // Whether the name still leads to the kept file (from its identity).
    bool NameLeadsToKept() const;
    // The file to copy, at its first byte (see WriteData); throws when the
    // name leads to no file, or to one that does not fit the plan. Without
    // a writer, a file that is not the one checked and fits the plan sets
    // `unasked`: whether it is one of the run's outputs is still to ask.
    std::unique_ptr<InputFile> OpenFileToCopy(const ImageWriter* writer, bool& unasked);

    // A file list at the format's limit makes tens of thousands of these, so
    // the object holds only what cannot be worked out again: the path once,
    // at its own length, and the fields packed without gaps.
    // N, stored in the file (below 2^26: the header's size has 32 bits).
    uint32_t fAtrSectors : 30;
    uint32_t fIsDoubleDensity : 1;
    uint32_t fIdentityKnown : 1;
    std::unique_ptr<char[]> fPath;
    uint64_t fDevice = 0;
    uint64_t fInode = 0;
    // The ticket of the image's file, kept open from the check (or by
    // ReadAhead) for WriteData (InputFile::Keep); -1 when none is.
    int fKept = -1;
    // ReadAhead found that fKept is the file to copy.
    bool fKeptConfirmed = false;
    // ... and that it is another file than the one checked, which fits the
    // plan, found without a writer to ask whether it is an output.
    bool fKeptUnasked = false;
};
