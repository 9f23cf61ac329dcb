// SPDX-License-Identifier: MIT
// ImageSink: the image file, its chunk files, or memory (ImageSink.h).
#include "output/ImageSink.h"

#include "core/Check.h"
#include "core/ErrorObject.h"
#include "output/ImageFiles.h"

#include <algorithm>
#include <cerrno>
#include <limits>
#include <utility>

#if defined(__linux__)
#include <fcntl.h>
#endif

namespace {
constexpr size_t kOutputBufferSize = 1 << 20;
// Draining into memory is a copy, not a system call: a block that stays in
// the cache serves better, and it is allocated quickly for every image.
constexpr size_t kMemoryBufferSize = 64 * 1024;
constexpr size_t kNoLimit = std::numeric_limits<size_t>::max();
} // namespace

size_t MemorySink::BufferSize() const {
    return kMemoryBufferSize;
}

bool MemorySink::Take(const uint8_t* data, size_t size) {
    fMemory.insert(fMemory.end(), data, data + size);
    return true;
}

size_t MemorySink::HalfSectorsLeftInPiece(int32_t, bool) const {
    return kNoLimit;
}

FileSink::FileSink(std::vector<std::unique_ptr<ReplacedFile>> files, bool splitImage,
                   int32_t sectorsPerChunk)
    : fSplitImage(splitImage), fSectorsPerChunk(sectorsPerChunk), fFiles(std::move(files)) {
    assert(sectorsPerChunk > 0);
}

FileSink::~FileSink() {
    // Only reached with a file still open, or files not yet in place, when
    // an error ended the run: since the error has been reported already,
    // the result of closing is moot.
    if (fFile) {
        fCurrent->End();
        fFile = nullptr;
    }
}

size_t FileSink::BufferSize() const {
    return kOutputBufferSize;
}

bool FileSink::BeginsPiece(int32_t sector, bool atSectorStart) const {
    if (!fSplitImage) {
        return !fFile && sector == 0 && atSectorStart;
    }
    return SectorInChunk(sector, fSectorsPerChunk) == 0 && atSectorStart;
}

void FileSink::Begin(int32_t sector) {
    if (!fSplitImage) {
        OpenFile(0, sector);
        return;
    }
    EndFile();
    const int chunk = ChunkOfSector(sector, fSectorsPerChunk);
    if (chunk > kHighestChunkNumber) {
        ReportFailedCheck("image too large");
        Fail(ErrorObject("image too large"));
    }
    OpenFile(static_cast<size_t>(chunk), sector);
}

bool FileSink::Take(const uint8_t* data, size_t size) {
    if (size == 0) {
        return true;
    }
    if (!fFile || std::fwrite(data, 1, size, fFile) != size) {
        return false;
    }
    fCurrent->NoteWritten(size);
    return true;
}

size_t FileSink::HalfSectorsLeftInPiece(int32_t sector, bool atSectorStart) const {
    if (!fSplitImage) {
        return kNoLimit;
    }
    // Up to the end of the current chunk file, never beyond.
    return 2 * static_cast<size_t>(SectorsLeftInChunk(sector, fSectorsPerChunk)) -
           (atSectorStart ? 0 : 1);
}

void FileSink::End() {
    EndFile();
}

void FileSink::Finish() {
    EndFile();
    CommitFiles();
}

void FileSink::Discard() {
    fFailed = true;
    if (fFile) {
        fFile = nullptr;
        fCurrent->End();
    }
    for (const std::unique_ptr<ReplacedFile>& file : fFiles) {
        file->Discard();
    }
}

template <typename Error> void FileSink::Fail(const Error& error) {
    Discard();
    throw error;
}

void FileSink::EndFile() {
    if (!fFile) {
        return;
    }
    fFile = nullptr;
    if (!fCurrent->End()) {
        Fail(FileWriteError(fCurrentFileName.c_str()));
    }
}

void FileSink::CommitFiles() {
    if (fCommitted || fFailed) {
        return;
    }
    fCommitted = true;
    // First every final name, so that a name that changed since it was
    // opened stops the run before any chunk is replaced; then the renames,
    // which no signal can cut off midway.
    ReplacedFile::HeldSignals held;
    for (const std::unique_ptr<ReplacedFile>& file : fFiles) {
        if (!file->NameIsUnchanged()) {
            Fail(FileWriteError(file->GetName().c_str()));
        }
    }
    for (size_t i = 0; i < fFiles.size(); ++i) {
        if (!fFiles[i]->Commit(false)) {
            std::string message = "error writing " + fFiles[i]->GetName();
            if (i > 0) {
                message += ": the chunks before it are new, it and those after it as they were";
            }
            Fail(ErrorObject(message.c_str()));
        }
    }
    // Each folder once, after the last rename into it.
    for (size_t i = 0; i < fFiles.size(); ++i) {
        const std::string folder = fFiles[i]->FolderName();
        if (i + 1 == fFiles.size() || fFiles[i + 1]->FolderName() != folder) {
            fFiles[i]->SyncFolder();
        }
    }
}

void FileSink::OpenFile(size_t index, int32_t sector) {
    // The caller opened exactly the files the image needs, in order.
    assert(index < fFiles.size());
    fCurrent = fFiles[index].get();
    fCurrentFileName = fCurrent->GetName();
    fFile = fCurrent->IsOpen() ? fCurrent->Begin() : nullptr;
    if (!fFile && fCurrent->FolderAllowsNoNewFile()) {
        Fail(ErrorObject(("error creating " + fCurrentFileName + kFolderAllowsNoNewFile).c_str()));
    }
    if (!fFile) {
        Fail(FileCreateError(fCurrentFileName.c_str()));
    }
#if defined(_WIN32)
    fTemporaries.push_back(IdentityOfDescriptor(_fileno(fFile)));
#else
    fTemporaries.push_back(IdentityOfDescriptor(fileno(fFile)));
#endif
    // The writer gathers the bytes itself, so the stream passes its large
    // writes on.
    std::setvbuf(fFile, nullptr, _IONBF, 0);
    ReserveRoom(sector);
}

bool FileSink::IsOutput(const FileIdentity& identity) const {
    for (const std::unique_ptr<ReplacedFile>& file : fFiles) {
        if (IsSameFile(identity, file->GetIdentity())) {
            return true;
        }
    }
    for (const FileIdentity& temporary : fTemporaries) {
        if (IsSameFile(identity, temporary)) {
            return true;
        }
    }
    return false;
}

void FileSink::ReserveRoom(int32_t sector) {
    if (fPlannedSectors <= sector) {
        return;
    }
    int64_t sectors = fPlannedSectors - sector;
    if (fSplitImage) {
        sectors = std::min<int64_t>(sectors, SectorsLeftInChunk(sector, fSectorsPerChunk));
    }
#if defined(__linux__) && defined(FALLOC_FL_KEEP_SIZE)
    // The size of the file stays as written (KEEP_SIZE), and a whole image
    // fills exactly the room reserved. Only a full disk stops the run, before
    // the first byte; any other refusal (a device, a pipe, a file system
    // without fallocate) means the file is written as it comes.
    if (fallocate(fileno(fFile), FALLOC_FL_KEEP_SIZE, 0,
                  static_cast<off_t>(sectors * kImageSectorSize)) != 0 &&
        errno == ENOSPC) {
        Fail(FileWriteError(fCurrentFileName.c_str()));
    }
#else
    (void)sectors;
#endif
}
