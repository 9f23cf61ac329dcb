// SPDX-License-Identifier: MIT
// ImageWriter: the only path of bytes into the image (ImageWriter.h).
#include "output/ImageWriter.h"

#include "core/ErrorObject.h"

#include <algorithm>
#include <cstring>
#include <string>

// Gathers sectors and half sectors in one buffer and hands them to the sink in large pieces. Each
// write gets its room from Reserve, which drains the buffer when the sink begins a new piece or
// the room runs out, and then moves the position with Advance. NextHalfSectors and
// CommitHalfSectors split this into two steps, so that a caller can fill the buffer in place. End
// drains what is left, and Close then has the sink put the output in place.
ImageWriter::ImageWriter(std::unique_ptr<ImageSink> sink) : fSink(std::move(sink)) {
    std::memset(fFillSector, 0xFF, sizeof fFillSector);
}

ImageWriter::ImageWriter(std::vector<std::unique_ptr<ReplacedFile>> files, bool splitImage,
                         int32_t sectorsPerChunk)
    : ImageWriter(
          std::unique_ptr<ImageSink>(new FileSink(std::move(files), splitImage, sectorsPerChunk))) {
}

ImageWriter::ImageWriter(std::vector<uint8_t>& memory)
    : ImageWriter(std::unique_ptr<ImageSink>(new MemorySink(memory))) {}

ImageWriter::~ImageWriter() = default;

bool ImageWriter::IsOutputFile(const FileIdentity& identity) const {
    if (fSink->IsOutput(identity)) {
        return true;
    }
    for (const FileIdentity& other : fOtherOutputs) {
        if (IsSameFile(identity, other)) {
            return true;
        }
    }
    return false;
}

void ImageWriter::End() {
    // Nothing to hand on without a piece open (before the first write, or
    // after a failure, or after End); the sink then only ends what is left.
    if (fSink->Ready() && !DrainBuffer()) {
        Fail(FileWriteError(fSink->PieceName().c_str()));
    }
    fSink->End();
}

void ImageWriter::Close() {
    End();
    fSink->Finish();
}

template <typename Error> void ImageWriter::Fail(const Error& error) {
    fSink->Discard();
    throw error;
}

bool ImageWriter::DrainBuffer() {
    size_t pending = fBuffered;
    // Reset before the sink is asked, so that the same bytes are not handed on twice, even when
    // Take fails.
    fBuffered = 0;
    return fSink->Take(fBuffer.Get(), pending);
}

uint8_t* ImageWriter::Reserve(size_t size) {
    assert(fGranted == 0);
    if (fSink->BeginsPiece(fCurrentSector, fIsAtSectorStart)) {
        // The bytes still held belong to the piece before, so they must go out before Begin
        // switches to the next.
        if (fSink->Ready() && !DrainBuffer()) {
            Fail(FileWriteError(fSink->PieceName().c_str()));
        }
        fSink->Begin(fCurrentSector);
    }
    if (!fSink->Ready()) {
        Fail(FileWriteError(fSink->PieceName().c_str()));
    }
    if (!fBuffer.IsAllocated()) {
        fBuffer.Allocate(fSink->BufferSize());
    }
    if (fBuffered + size > fBuffer.Size() && !DrainBuffer()) {
        Fail(FileWriteError(fSink->PieceName().c_str()));
    }
    return fBuffer.Get() + fBuffered;
}

void ImageWriter::Put(const uint8_t* data, size_t size) {
    std::memcpy(Reserve(size), data, size);
    fBuffered += size;
}

void ImageWriter::Advance(uint32_t halfSectors) {
    // A position in mid-sector counts as one half already done: from there, 3 more make 4, so the
    // position moves two sectors on and lands at a sector start.
    uint32_t halves = halfSectors + (fIsAtSectorStart ? 0 : 1);
    fCurrentSector += static_cast<int32_t>(halves / 2);
    fIsAtSectorStart = halves % 2 == 0;
}

uint8_t* ImageWriter::NextHalfSectors(uint32_t wanted, uint32_t& granted) {
    assert(wanted > 0);
    // Room for one half sector is enough to ask for: the grant then grows to what the buffer and
    // the current piece can hold.
    uint8_t* room = Reserve(kHalfSectorSize);
    size_t fit = (fBuffer.Size() - fBuffered) / kHalfSectorSize;
    fit = std::min(fit, fSink->HalfSectorsLeftInPiece(fCurrentSector, fIsAtSectorStart));
    granted = static_cast<uint32_t>(std::min<size_t>(wanted, fit));
    fGranted = granted;
    return room;
}

void ImageWriter::CommitHalfSectors(uint32_t count) {
    assert(count <= fGranted);
    // Ends the grant even when count is 0, since Reserve asserts that none is open.
    fGranted = 0;
    fBuffered += static_cast<size_t>(count) * kHalfSectorSize;
    Advance(count);
}

void ImageWriter::WriteHalfSector(const uint8_t* data) {
    Put(data ? data : fFillSector, kHalfSectorSize);
    Advance(1);
}

void ImageWriter::WriteSector(const uint8_t* data) {
    assert(fIsAtSectorStart);
    Put(data ? data : fFillSector, kSectorSize);
    Advance(2);
}
