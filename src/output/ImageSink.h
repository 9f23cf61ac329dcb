// SPDX-License-Identifier: MIT
// ImageSink: where the image writer's bytes go. The writer keeps the
// position and gathers the bytes; a sink takes them in large pieces and
// decides where the output is cut into pieces (files). FileSink writes the
// image file or its chunk files (ImageFiles.h), each a ReplacedFile opened
// before the first byte (OutputSet) and put in place at the end;
// MemorySink appends the image to a vector (tests, fuzzers).
#pragma once

#include "core/FileIdentity.h"
#include "core/ReplacedFile.h"

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

class ImageSink {
public:
    virtual ~ImageSink() = default;

    // How many bytes the writer gathers before it hands them on.
    virtual size_t BufferSize() const = 0;
    // True when the bytes at this position begin a new piece of output: the
    // writer then hands on what it holds and calls Begin.
    virtual bool BeginsPiece(int32_t sector, bool atSectorStart) const = 0;
    // Ends the current piece and begins the one that holds `sector`; throws
    // the ErrorObject of a failure, after discarding everything.
    virtual void Begin(int32_t sector) = 0;
    // True when there is a piece to take bytes.
    virtual bool Ready() const = 0;
    // Takes bytes; false when they did not all get out.
    virtual bool Take(const uint8_t* data, size_t size) = 0;
    // Half sectors that still fit into the current piece from here on.
    virtual size_t HalfSectorsLeftInPiece(int32_t sector, bool atSectorStart) const = 0;
    // After the last bytes were taken: ends the output, every byte on the
    // disk, without putting it in place yet; throws the ErrorObject of a
    // failure, after discarding everything. Safe to call twice.
    virtual void End() = 0;
    // Ends the output as End does and puts it in place; throws the
    // ErrorObject of a failure, after discarding everything. Safe to call
    // twice.
    virtual void Finish() = 0;
    // Drops everything written (after a failure).
    virtual void Discard() = 0;
    // The name of the piece being written, for error messages.
    virtual const std::string& PieceName() const = 0;
    // The image's planned size, when known (ImageWriter::SetPlannedSectors).
    virtual void SetPlannedSectors(int32_t) {}
    // Whether the file is one this sink writes or will write: under its
    // final name (what was there, or the placeholder) or as its temporary.
    virtual bool IsOutput(const FileIdentity&) const { return false; }
};

class MemorySink : public ImageSink {
public:
    // `memory` must outlive the sink.
    explicit MemorySink(std::vector<uint8_t>& memory) : fMemory(memory) {}

    size_t BufferSize() const override;
    bool BeginsPiece(int32_t, bool) const override { return false; }
    void Begin(int32_t) override {}
    bool Ready() const override { return true; }
    bool Take(const uint8_t* data, size_t size) override;
    size_t HalfSectorsLeftInPiece(int32_t, bool) const override;
    void End() override {}
    void Finish() override {}
    void Discard() override {}
    const std::string& PieceName() const override { return fNoName; }

private:
    std::vector<uint8_t>& fMemory;
    std::string fNoName;
};

class FileSink : public ImageSink {
public:
    // Writes into files opened already, and takes them: the image file, or
    // one for each chunk, exactly as many as the image needs, in order.
    FileSink(std::vector<std::unique_ptr<ReplacedFile>> files, bool splitImage,
             int32_t sectorsPerChunk);
    // With a file still open, or files not yet in place, after an error:
    // every file not put in place goes with it (ReplacedFile::Discard).
    ~FileSink() override;

    size_t BufferSize() const override;
    bool BeginsPiece(int32_t sector, bool atSectorStart) const override;
    void Begin(int32_t sector) override;
    bool Ready() const override { return fFile != nullptr; }
    bool Take(const uint8_t* data, size_t size) override;
    size_t HalfSectorsLeftInPiece(int32_t sector, bool atSectorStart) const override;
    void End() override;
    void Finish() override;
    void Discard() override;
    const std::string& PieceName() const override { return fCurrentFileName; }
    void SetPlannedSectors(int32_t totalSectors) override { fPlannedSectors = totalSectors; }
    bool IsOutput(const FileIdentity& identity) const override;

private:
    // Begins file `index`, the one that begins at `sector`.
    void OpenFile(size_t index, int32_t sector);
    // Asks the file system for the room of the file just opened, so that it
    // allocates the file's blocks once instead of at every write (a third
    // of the time of writing a large image here) and a disk without room
    // for it fails before the first byte. Where the platform or file system
    // cannot reserve, nothing happens: never an emulation that writes zeros.
    void ReserveRoom(int32_t sector);
    // Closes the file being written; throws FileWriteError.
    void EndFile();
    void CommitFiles();
    // Throws `error` (an ErrorObject) after discarding every file.
    template <typename Error> [[noreturn]] void Fail(const Error& error);

    bool fSplitImage;
    int32_t fSectorsPerChunk;
    std::string fCurrentFileName;
    std::FILE* fFile = nullptr;
    ReplacedFile* fCurrent = nullptr;                  // the file fFile belongs to
    std::vector<std::unique_ptr<ReplacedFile>> fFiles; // in image order
    bool fCommitted = false;
    bool fFailed = false;
    int32_t fPlannedSectors = 0;            // 0: unknown, nothing is reserved
    std::vector<FileIdentity> fTemporaries; // of the files begun so far
};
