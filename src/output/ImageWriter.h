// SPDX-License-Identifier: MIT
// ImageWriter: the only path by which bytes reach the CD image: whole
// 512-byte sectors or 256-byte half sectors, strictly in order, into one
// file or into its chunk files (ImageFiles.h, FileSink), or into memory
// (MemorySink). Each file is a ReplacedFile, opened before the first byte
// (OutputSet): written beside its final name and put in place by Close only
// when the whole image got out, so that a failure leaves what was there
// before.
#pragma once

#include "core/AlignedBlock.h"
#include "core/ErrorObject.h"
#include "core/RCPtr.h"
#include "core/ReplacedFile.h"
#include "output/ImageFiles.h"
#include "output/ImageSink.h"

#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

class ImageWriter : public RefCounted {
public:
    static constexpr int kSectorSize = kImageSectorSize;
    static constexpr int kHalfSectorSize = kImageSectorSize / 2;

    // Writes into files opened already (and checked against the inputs) by
    // the output set, and takes them: the image file, or one per chunk of
    // `sectorsPerChunk` sectors, exactly as many as the image needs. The
    // chunk size is a test seam: only tests change it, to exercise the
    // chunk rule without writing gigabytes.
    ImageWriter(std::vector<std::unique_ptr<ReplacedFile>> files, bool splitImage,
                int32_t sectorsPerChunk);
    // Appends the whole image to `memory` instead of writing a file, for
    // tests and fuzzers that build images in memory. `memory` must outlive
    // the writer; the bytes are there after Close.
    explicit ImageWriter(std::vector<uint8_t>& memory);
    ~ImageWriter() override;

    // data may be null: the writer's fill bytes (0xFF) are written instead.
    void WriteSector(const uint8_t* data);
    void WriteHalfSector(const uint8_t* data);

    // Hands out room for the next half sectors inside the writer's output
    // block, so that a caller can read or build them in place instead of
    // passing them through a buffer of its own: `granted` (1 to `wanted`)
    // half sectors of 256 bytes each at the returned address. They become
    // part of the image only through CommitHalfSectors, which must follow
    // before any other write; the room is never shared by two chunk files.
    uint8_t* NextHalfSectors(uint32_t wanted, uint32_t& granted);
    // Adds the first `count` (at most those granted) of the half sectors
    // handed out last to the image.
    void CommitHalfSectors(uint32_t count);

    // The image's planned size: each file the writer opens from then on is
    // given its room on the disk before its first byte (see
    // FileSink::ReserveRoom).
    void SetPlannedSectors(int32_t totalSectors) { fSink->SetPlannedSectors(totalSectors); }

    // Another file of the run's that is no part of the image (the layout
    // file), for IsOutputFile.
    void AddOtherOutput(const FileIdentity& identity) { fOtherOutputs.push_back(identity); }
    // Whether the file is one of the run's outputs: the image's files (what
    // is under their names, their temporaries) or one added above. No input
    // may be copied from one of them.
    bool IsOutputFile(const FileIdentity& identity) const;

    int32_t GetCurrentSector() const { return fCurrentSector; }
    bool IsAtSectorStart() const { return fIsAtSectorStart; }

    // Flushes and closes the open file, checking that every byte got out
    // and is on the disk, but puts nothing in place yet: Close does, and
    // after End it has only the renames left. Throws FileWriteError; after
    // a failure nothing this writer wrote is left.
    void End();
    // Flushes and closes the open file, checking that every byte got out
    // and is on the disk, then puts every file written in place, the chunks one after the other
    // with SIGINT, SIGTERM and SIGHUP held back. Throws FileWriteError for
    // the file that failed; a rename that fails after others succeeded says
    // so. Safe to call twice. Without a successful Close, and after any
    // failure, nothing this writer wrote is left: every file is discarded
    // (Discard), and what was under the names before stays.
    void Close();

private:
    explicit ImageWriter(std::unique_ptr<ImageSink> sink);
    // Throws `error` (an ErrorObject) after discarding what was written.
    template <typename Error> [[noreturn]] void Fail(const Error& error);
    // Room for `size` more bytes in the output block, after the sink's cut.
    uint8_t* Reserve(size_t size);
    void Put(const uint8_t* data, size_t size);
    void Advance(uint32_t halfSectors);
    // Hands the buffered bytes to the sink; false when that fell short.
    bool DrainBuffer();

    std::unique_ptr<ImageSink> fSink;
    std::vector<FileIdentity> fOtherOutputs;
    int32_t fCurrentSector = 0;
    bool fIsAtSectorStart = true;
    uint8_t fFillSector[kSectorSize];
    // Output is gathered here and handed on in large pieces: 256-byte writes
    // through a stdio stream cost a call, a lock and a copy each, and through
    // a default buffer of a few KiB a system call every few sectors.
    AlignedBlock fBuffer; // allocated at the first write
    size_t fBuffered = 0;
    uint32_t fGranted = 0; // half sectors handed out and not yet committed
};
