// SPDX-License-Identifier: MIT
// Reads a CD image, stored as one file or as chunk files "<name>.000",
// "<name>.001", ..., by image byte offset or sector number. Files are read in
// blocks of 128 KiB into two buffers (one serves the directory while the
// other walks through the data), each filled through a file stream of its
// own, so that both walk front to back without seeking back and forth
// between the two; images of any size are read in little memory and in few
// system calls. The blocks are small enough to stay in the
// processor's cache between the kernel's copy and the scan (verify ran at
// half the speed with 1 MiB blocks), and a block that holds only whole
// 256-byte Atari sectors, which verify need not look at, is never read. An image can also be read
// from byte buffers, which lets the fuzzer check images without touching the disk.
#pragma once

#include "core/InputFile.h"

#include <cstddef>
#include <cstdint>
#include <fstream>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

namespace inspect {

// A file that cannot be opened or read, or a name that names no image; the
// message names the file.
class ImageReadError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

class ImageReader {
public:
    static constexpr size_t kBlockSize = size_t(1) << 17;

    struct Chunk {
        std::string fileName;
        uint64_t size;                   // bytes
        uint64_t startOffset;            // image byte offset of its first byte
        const uint8_t* memory = nullptr; // its bytes, for an image in memory
    };
    // A file of an image held in memory: its name and its bytes, which must
    // outlive the reader.
    struct MemoryFile {
        std::string fileName;
        const uint8_t* data;
        size_t size;
    };

    // name: a plain image file, the first chunk file "<base>.000", or the
    // base name of a set of chunk files. Throws ImageReadError when nothing
    // readable goes by that name, when it names a later chunk file, and when
    // both a file `name` and a chunk file "<name>.000" exist: which of the
    // two images is meant cannot be told, and a guess could call the wrong
    // one sound. With `single`, exactly the file `name` is read, as one
    // whole image, whatever its name ends in.
    explicit ImageReader(const std::string& name, bool single = false);
    // An image in memory: one file, or (split) the chunk files in order.
    ImageReader(const std::string& name, bool split, const std::vector<MemoryFile>& files);

    ImageReader(const ImageReader&) = delete;
    ImageReader& operator=(const ImageReader&) = delete;

    // A reader of the same image, with buffers and streams of its own, for
    // a thread that reads beside this reader's: it opens each file by its
    // name as this reader does, when it first reads from it.
    std::unique_ptr<ImageReader> Sibling() const;
    // Whether the image is held in memory (the fuzzer's).
    bool IsInMemory() const { return !fChunks.empty() && fChunks[0].memory; }

    bool IsSplit() const { return fIsSplit; }
    // The name the image goes by: the file, or the base name of the chunks.
    const std::string& GetName() const { return fName; }
    const std::vector<Chunk>& GetChunks() const { return fChunks; }
    // Chunk numbers missing from the set although a later chunk file exists,
    // and the numbers of those later chunk files (not part of the image).
    const std::vector<int>& GetMissingChunks() const { return fMissingChunks; }
    const std::vector<int>& GetLaterChunks() const { return fLaterChunks; }

    uint64_t GetSize() const { return fSize; }
    // Whole 512-byte sectors; a partial last sector is not counted.
    uint64_t GetSectorCount() const;

    // Reads `size` bytes at image byte offset `offset` into data; the range
    // must lie inside the image. Throws ImageReadError when a file fails.
    void Read(uint64_t offset, uint8_t* data, size_t size);
    // The 512 bytes of image sector `sector`, which must lie inside the
    // image; valid until the next call of the reader.
    const uint8_t* Sector(uint64_t sector);
    // The bytes of image sectors `sector` on, as many whole ones (at least
    // one, at most `count`) as lie one after the other in what the reader
    // holds; `got` tells how many. Valid until the next call of the reader.
    const uint8_t* Sectors(uint64_t sector, uint64_t count, uint64_t& got);

    // Leaves the chunk files from index `first` on out of the image (they
    // belong to no image any more).
    void DropChunksFrom(size_t first);

private:
    ImageReader() = default;

    // An open chunk file and where in it the next read starts.
    struct Stream {
        std::ifstream file;
        size_t chunk = SIZE_MAX;
        uint64_t position = 0;
        std::unique_ptr<char[]> buffer; // where the library needs one (ImageReader.cpp)
#if defined(__EMSCRIPTEN__)
        std::unique_ptr<InputFile> input; // what the browser's build reads instead
#endif
    };
    struct Block {
        size_t chunk = SIZE_MAX;
        uint64_t start = 0; // offset in the chunk file
        size_t length = 0;
        uint64_t lastUse = 0;
        std::vector<uint8_t> storage;
        uint8_t* bytes = nullptr; // in storage, at a page boundary
        Stream stream;            // what fills it
    };

    size_t ChunkAt(uint64_t offset) const;
    // The buffered block of `chunk` that holds its byte `inChunk`.
    const Block& BlockAt(size_t chunk, uint64_t inChunk);
    void ReadFile(Stream& stream, size_t chunk, uint64_t inChunk, uint8_t* data, size_t size);

    std::string fName;
    bool fIsSplit = false;
    std::vector<Chunk> fChunks;
    std::vector<int> fMissingChunks;
    std::vector<int> fLaterChunks;
    uint64_t fSize = 0;
    Block fBlocks[2];
    uint64_t fUses = 0;
    uint8_t fScratch[512];
};

} // namespace inspect
