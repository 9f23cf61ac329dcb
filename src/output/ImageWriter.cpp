// SPDX-License-Identifier: MIT
// The only path of bytes into the image (ImageWriter.h).
#include "output/ImageWriter.h"

#include "core/ErrorObject.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string>

#if defined(__linux__)
#include <fcntl.h>
#endif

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

ImageWriter::ImageWriter(const std::vector<ReplacedFile*>& files, bool splitImage,
                         int32_t sectorsPerChunk)
    : ImageWriter(files.empty() ? "" : files.front()->GetName().c_str(), false, sectorsPerChunk) {
    fSplitImage = splitImage;
    fFiles = files;
    fGivenFiles = true;
}

ImageWriter::ImageWriter(std::vector<uint8_t>& memory) : ImageWriter("", false) {
    fMemory = &memory;
    fBuffer.Allocate(kMemoryBufferSize);
}

ImageWriter::~ImageWriter() {
    // Only reached with a file still open, or files not yet in place, when
    // an error ended the run: the files this writer made are discarded with
    // it (the given ones by their owner), and since the error has been
    // reported already, the result of closing is moot.
    if (fFile) {
        fCurrent->End();
        fFile = nullptr;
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
    EndFile();
    CommitFiles();
}

template <typename Error> void ImageWriter::Fail(const Error& error) {
    fFailed = true;
    if (fFile) {
        fFile = nullptr;
        fCurrent->End();
    }
    for (ReplacedFile* file : fFiles) {
        file->Discard();
    }
    throw error;
}

void ImageWriter::EndFile() {
    if (!fFile) {
        return;
    }
    bool written = DrainBuffer();
    fFile = nullptr;
    bool closed = fCurrent->End();
    if (!written || !closed) {
        Fail(FileWriteError(fCurrentFileName.c_str()));
    }
}

void ImageWriter::CommitFiles() {
    if (fCommitted || fFailed) {
        return;
    }
    fCommitted = true;
    // First every final name, so that a name that changed since it was
    // opened stops the run before any chunk is replaced; then the renames,
    // which no signal can cut off midway.
    ReplacedFile::HeldSignals held;
    for (ReplacedFile* file : fFiles) {
        if (!file->NameIsUnchanged()) {
            Fail(FileWriteError(file->GetName().c_str()));
        }
    }
    for (size_t i = 0; i < fFiles.size(); ++i) {
        if (!fFiles[i]->Commit()) {
            std::string message = "error writing " + fFiles[i]->GetName();
            if (i > 0) {
                message += ": the chunks before it are new, it and those after it as they were";
            }
            Fail(ErrorObject(message.c_str()));
        }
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
    const size_t index = fSplitImage ? static_cast<size_t>(fCurrentSector / fSectorsPerChunk) : 0;
    if (!fGivenFiles) {
        fOwned.emplace_back(new ReplacedFile(name));
        fFiles.push_back(fOwned.back().get());
    }
    // The caller opened exactly the files the image needs, in order.
    assert(index < fFiles.size());
    fCurrent = fFiles[index];
    fCurrentFileName = fCurrent->GetName();
    fFile = fCurrent->IsOpen() ? fCurrent->Begin() : nullptr;
    if (!fFile) {
        Fail(FileCreateError(fCurrentFileName.c_str()));
    }
    if (!fBuffer.IsAllocated()) {
        fBuffer.Allocate(kOutputBufferSize);
    }
    // The writer buffers itself, so the stream passes its large writes on.
    std::setvbuf(fFile, nullptr, _IONBF, 0);
    ReserveRoom();
}

void ImageWriter::ReserveRoom() {
    if (fPlannedSectors <= fCurrentSector) {
        return;
    }
    int64_t sectors = fPlannedSectors - fCurrentSector;
    if (fSplitImage) {
        sectors = std::min<int64_t>(sectors, fSectorsPerChunk);
    }
#if defined(__linux__) && defined(FALLOC_FL_KEEP_SIZE)
    // The size of the file stays as written (KEEP_SIZE), and a whole image
    // fills exactly the room reserved. Only a full disk stops the run, before
    // the first byte; any other refusal (a device, a pipe, a file system
    // without fallocate) means the file is written as it comes.
    if (fallocate(fileno(fFile), FALLOC_FL_KEEP_SIZE, 0,
                  static_cast<off_t>(sectors * kSectorSize)) != 0 &&
        errno == ENOSPC) {
        Fail(FileWriteError(fCurrentFileName.c_str()));
    }
#else
    (void)sectors;
#endif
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
    EndFile();
    if (fCurrentSector / fSectorsPerChunk > kHighestChunkNumber) {
        ReportFailedCheck("image too large");
        Fail(ErrorObject("image too large"));
    }
    OpenFile(FileNameForSector(fImageName, true, fCurrentSector, fSectorsPerChunk));
}

uint8_t* ImageWriter::Reserve(size_t size) {
    assert(fGranted == 0);
    OpenNextFileIfNeeded();
    if (!fFile && !fMemory) {
        Fail(FileWriteError(fCurrentFileName.c_str()));
    }
    if (fBuffered + size > fBuffer.Size() && !DrainBuffer()) {
        Fail(FileWriteError(fCurrentFileName.c_str()));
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
