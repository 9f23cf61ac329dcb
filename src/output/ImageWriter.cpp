// SPDX-License-Identifier: MIT
#include "output/ImageWriter.h"

#include "core/ErrorObject.h"

#include <algorithm>
#include <cstring>

namespace {
constexpr size_t kOutputBufferSize = 1 << 20;
// Draining into memory is a copy, not a system call: a block that stays in
// the cache serves better, and it is allocated quickly for every image.
constexpr size_t kMemoryBufferSize = 64 * 1024;
} // namespace

ImageWriter::ImageWriter(const char* imageName, bool splitImage, int32_t sectorsPerChunk)
    : fSplitImage(splitImage), fImageName(imageName ? imageName : ""), fFile(nullptr),
      fCurrentSector(0), fIsAtSectorStart(true), fSectorsPerChunk(sectorsPerChunk) {
    assert(fSectorsPerChunk > 0);
    std::memset(fFillSector, 0xFF, sizeof fFillSector);
}

ImageWriter::ImageWriter(std::vector<uint8_t>& memory) : ImageWriter("", false) {
    fMemory = &memory;
    fBuffer.Allocate(kMemoryBufferSize);
}

ImageWriter::~ImageWriter() {
    // Only reached with a file still open when an error ended the run: what
    // was written so far is left on disk, and since the error has been
    // reported already, the result of closing is moot.
    if (fFile) {
        DrainBuffer();
        std::fclose(fFile);
    }
}

std::string ImageWriter::FileNameForSector(const std::string& imageName, bool splitImage,
                                           int32_t sector, int32_t sectorsPerChunk) {
    if (!splitImage) {
        return imageName;
    }
    char number[16];
    std::snprintf(number, sizeof number, ".%03d", static_cast<int>(sector / sectorsPerChunk));
    return imageName + number;
}

void ImageWriter::Close() {
    if (fMemory) {
        DrainBuffer();
        return;
    }
    if (!fFile) {
        return;
    }
    bool written = DrainBuffer();
    std::FILE* file = fFile;
    fFile = nullptr;
    bool flushed = std::fflush(file) == 0 && !std::ferror(file);
    bool closed = std::fclose(file) == 0;
    if (!written || !flushed || !closed) {
        throw FileWriteError(fCurrentFileName.c_str());
    }
}

bool ImageWriter::DrainBuffer() {
    size_t pending = fBuffered;
    fBuffered = 0;
    if (fMemory) {
        fMemory->insert(fMemory->end(), fBuffer.Get(), fBuffer.Get() + pending);
        return true;
    }
    return pending == 0 || std::fwrite(fBuffer.Get(), 1, pending, fFile) == pending;
}

void ImageWriter::OpenFile(const std::string& name) {
    fCurrentFileName = name;
    fFile = std::fopen(fCurrentFileName.c_str(), "wb");
    if (!fFile) {
        throw FileCreateError(fCurrentFileName.c_str());
    }
    if (!fBuffer.IsAllocated()) {
        fBuffer.Allocate(kOutputBufferSize);
    }
    // The writer buffers itself, so the stream passes its large writes on.
    std::setvbuf(fFile, nullptr, _IONBF, 0);
}

void ImageWriter::OpenNextFileIfNeeded() {
    if (fMemory) {
        return;
    }
    if (!fSplitImage) {
        if (!fFile && fCurrentSector == 0 && fIsAtSectorStart) {
            OpenFile(fImageName);
        }
        return;
    }
    if (fCurrentSector % fSectorsPerChunk != 0 || !fIsAtSectorStart) {
        return;
    }
    Close();
    if (fCurrentSector / fSectorsPerChunk > kHighestChunkNumber) {
        ReportFailedCheck("image too large");
        throw ErrorObject("image too large");
    }
    OpenFile(FileNameForSector(fImageName, true, fCurrentSector, fSectorsPerChunk));
}

uint8_t* ImageWriter::Reserve(size_t size) {
    assert(fGranted == 0);
    OpenNextFileIfNeeded();
    if (!fFile && !fMemory) {
        throw FileWriteError(fCurrentFileName.c_str());
    }
    if (fBuffered + size > fBuffer.Size() && !DrainBuffer()) {
        throw FileWriteError(fCurrentFileName.c_str());
    }
    return fBuffer.Get() + fBuffered;
}

void ImageWriter::Put(const uint8_t* data, size_t size) {
    std::memcpy(Reserve(size), data, size);
    fBuffered += size;
}

void ImageWriter::Advance(uint32_t halfSectors) {
    uint32_t halves = halfSectors + (fIsAtSectorStart ? 0 : 1);
    fCurrentSector += static_cast<int32_t>(halves / 2);
    fIsAtSectorStart = halves % 2 == 0;
}

uint8_t* ImageWriter::NextHalfSectors(uint32_t wanted, uint32_t& granted) {
    assert(wanted > 0);
    uint8_t* room = Reserve(kHalfSectorSize);
    size_t fit = (fBuffer.Size() - fBuffered) / kHalfSectorSize;
    if (fSplitImage) {
        // Up to the end of the current chunk file, never beyond.
        size_t toChunkEnd =
            2 * static_cast<size_t>(fSectorsPerChunk - fCurrentSector % fSectorsPerChunk) -
            (fIsAtSectorStart ? 0 : 1);
        fit = std::min(fit, toChunkEnd);
    }
    granted = static_cast<uint32_t>(std::min<size_t>(wanted, fit));
    fGranted = granted;
    return room;
}

void ImageWriter::CommitHalfSectors(uint32_t count) {
    assert(count <= fGranted);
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
