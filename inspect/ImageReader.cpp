// SPDX-License-Identifier: MIT
#include "ImageReader.h"

#include "output/ImageWriter.h"

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <system_error>

namespace fs = std::filesystem;

namespace {

bool IsRegularFile(const std::string& name) {
    std::error_code ec;
    return fs::is_regular_file(name, ec);
}

uint64_t FileSize(const std::string& name) {
    std::error_code ec;
    uintmax_t size = fs::file_size(name, ec);
    if (ec) {
        throw ImageReadError(name + ": " + ec.message());
    }
    return static_cast<uint64_t>(size);
}

bool EndsWith(const std::string& text, const std::string& tail) {
    return text.size() >= tail.size() &&
           text.compare(text.size() - tail.size(), tail.size(), tail) == 0;
}

} // namespace

std::string ImageReader::ChunkFileName(const std::string& base, int number) {
    // The writer's own naming rule, so that both sides agree on the names.
    return ImageWriter::FileNameForSector(base, true, number, 1);
}

ImageReader::ImageReader(const std::string& name) {
    std::string base;
    if (EndsWith(name, ".000") && IsRegularFile(name)) {
        base = name.substr(0, name.size() - 4);
    } else if (IsRegularFile(name)) {
        fName = name;
        fChunks.push_back({name, FileSize(name), 0});
    } else if (IsRegularFile(ChunkFileName(name, 0))) {
        base = name;
    } else {
        std::error_code ec;
        if (fs::exists(name, ec)) {
            throw ImageReadError(name + ": not a regular file");
        }
        throw ImageReadError(name + ": no such file, and no chunk file " + ChunkFileName(name, 0));
    }
    if (fChunks.empty()) {
        fName = base;
        fIsSplit = true;
        int number = 0;
        for (; number <= ImageWriter::kHighestChunkNumber; ++number) {
            std::string chunkName = ChunkFileName(base, number);
            if (!IsRegularFile(chunkName)) {
                break;
            }
            fChunks.push_back({chunkName, FileSize(chunkName), fSize});
            fSize += fChunks.back().size;
        }
        for (int later = number + 1; later <= ImageWriter::kHighestChunkNumber; ++later) {
            if (IsRegularFile(ChunkFileName(base, later))) {
                for (int missing = number; missing < later; ++missing) {
                    fMissingChunks.push_back(missing);
                }
                break;
            }
        }
    } else {
        fSize = fChunks[0].size;
    }
    // Fail now rather than at the first read when the file is unreadable.
    Open(0);
}

uint64_t ImageReader::GetSectorCount() const {
    return fSize / ImageWriter::kSectorSize;
}

void ImageReader::Open(size_t chunk) {
    if (fOpenChunk == chunk) {
        return;
    }
    fStream.close();
    fStream.clear();
    fOpenChunk = SIZE_MAX;
    fStream.open(fChunks[chunk].fileName, std::ios::binary);
    if (!fStream) {
        throw ImageReadError(fChunks[chunk].fileName + ": cannot open for reading");
    }
    fOpenChunk = chunk;
    fPosition = 0;
}

void ImageReader::Read(uint64_t offset, uint8_t* data, size_t size) {
    if (offset > fSize || size > fSize - offset) {
        throw ImageReadError(fName + ": read beyond the end of the image");
    }
    while (size > 0) {
        // The last chunk whose start lies at or before the offset.
        auto it = std::upper_bound(
            fChunks.begin(), fChunks.end(), offset,
            [](uint64_t value, const Chunk& chunk) { return value < chunk.startOffset; });
        size_t chunk = static_cast<size_t>(it - fChunks.begin()) - 1;
        while (fChunks[chunk].size == 0 ||
               offset - fChunks[chunk].startOffset >= fChunks[chunk].size) {
            ++chunk; // empty chunk files hold nothing
        }
        uint64_t inChunk = offset - fChunks[chunk].startOffset;
        size_t part = static_cast<size_t>(std::min<uint64_t>(size, fChunks[chunk].size - inChunk));
        Open(chunk);
        if (fPosition != inChunk) {
            fStream.seekg(static_cast<std::streamoff>(inChunk));
            fPosition = inChunk;
        }
        fStream.read(reinterpret_cast<char*>(data), static_cast<std::streamsize>(part));
        if (static_cast<size_t>(fStream.gcount()) != part) {
            fOpenChunk = SIZE_MAX;
            throw ImageReadError(fChunks[chunk].fileName + ": read error");
        }
        fPosition += part;
        offset += part;
        data += part;
        size -= part;
    }
}

void ImageReader::ReadSector(uint64_t sector, uint8_t* data) {
    Read(sector * ImageWriter::kSectorSize, data, ImageWriter::kSectorSize);
}
