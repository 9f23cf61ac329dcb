// SPDX-License-Identifier: MIT
// Reads a CD image, stored as one file or as chunk files "<name>.000",
// "<name>.001", ..., by image sector number. Only one file is open at a time
// and nothing is buffered here beyond the standard library's stream buffer,
// so images of any size are read in constant memory.
#pragma once

#include <cstdint>
#include <fstream>
#include <stdexcept>
#include <string>
#include <vector>

// A file that cannot be opened or read; the message names the file.
class ImageReadError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

class ImageReader {
public:
    struct Chunk {
        std::string fileName;
        uint64_t size;        // bytes
        uint64_t startOffset; // image byte offset of its first byte
    };

    // name: a plain image file, the first chunk file "<base>.000", or the
    // base name of a set of chunk files. Throws ImageReadError when nothing
    // readable goes by that name.
    explicit ImageReader(const std::string& name);

    bool IsSplit() const { return fIsSplit; }
    // The name the image goes by: the file, or the base name of the chunks.
    const std::string& GetName() const { return fName; }
    const std::vector<Chunk>& GetChunks() const { return fChunks; }
    // Chunk numbers missing from the set although a later chunk file exists.
    const std::vector<int>& GetMissingChunks() const { return fMissingChunks; }

    uint64_t GetSize() const { return fSize; }
    // Whole 512-byte sectors; a partial last sector is not counted.
    uint64_t GetSectorCount() const;

    // Reads `size` bytes at image byte offset `offset` into data; the range
    // must lie inside the image. Throws ImageReadError when a file fails.
    void Read(uint64_t offset, uint8_t* data, size_t size);
    // Reads whole image sector `sector` (512 bytes).
    void ReadSector(uint64_t sector, uint8_t* data);

    static std::string ChunkFileName(const std::string& base, int number);

private:
    void Open(size_t chunk);

    std::string fName;
    bool fIsSplit = false;
    std::vector<Chunk> fChunks;
    std::vector<int> fMissingChunks;
    uint64_t fSize = 0;
    std::ifstream fStream;
    size_t fOpenChunk = SIZE_MAX;
    uint64_t fPosition = 0; // position in the open chunk file
};
