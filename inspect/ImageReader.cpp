// SPDX-License-Identifier: MIT
// Reading an image from one file or its chunk files (ImageReader.h).
#include "ImageReader.h"

#include "FormatRules.h"
#include "core/ErrorObject.h"
#include "core/FilePath.h"
#include "core/InputFile.h"

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <system_error>

namespace inspect {

namespace fs = std::filesystem;

namespace {

constexpr size_t kPageSize = 4096;
#if defined(_LIBCPP_VERSION) && !defined(__EMSCRIPTEN__)
// libc++ reads an unbuffered file stream a few bytes at a time through the
// C library's own small buffer (1 KiB with musl, the browser's C library):
// a read of a block became hundreds of system calls, each a round trip to
// the browser's file system there. Its streams read through a buffer of
// this size instead (the browser's build now reads without a stream, see
// ReadFile). libstdc++ passes an unbuffered stream's large reads straight
// to the system, into place, which is fastest.
constexpr size_t kStreamBuffer = size_t(1) << 20;
#endif

bool IsRegularFile(const std::string& name) {
    std::error_code ec;
    return fs::is_regular_file(FilePath(name), ec);
}

uint64_t FileSize(const std::string& name) {
    std::error_code ec;
    uintmax_t size = fs::file_size(FilePath(name), ec);
    if (ec) {
        throw ImageReadError(name + ": " + ec.message());
    }
    return static_cast<uint64_t>(size);
}

// The chunk number that ends the name (".000" to ".999"), or -1.
int ChunkNumberOf(const std::string& name) {
    const size_t digits = rules::kChunkDigits;
    // At least one character must stand before the dot, so a bare ".000" is no chunk name.
    if (name.size() <= digits + 1 || name[name.size() - digits - 1] != '.') {
        return -1;
    }
    int number = 0;
    for (size_t i = name.size() - digits; i < name.size(); ++i) {
        if (name[i] < '0' || name[i] > '9') {
            return -1;
        }
        number = number * 10 + (name[i] - '0');
    }
    return number;
}

} // namespace

ImageReader::ImageReader(const std::string& name, bool single) {
    std::string base;
    bool split = false;
    const int number = single ? -1 : ChunkNumberOf(name);
    const std::string nameBase =
        number < 0 ? std::string() : name.substr(0, name.size() - rules::kChunkDigits - 1);
    if (single && IsRegularFile(name)) {
        fName = name;
        fChunks.push_back({name, FileSize(name), 0});
    } else if (single) {
        // Nothing else goes by the name.
    } else if (IsRegularFile(name) && IsRegularFile(rules::ChunkFileName(name, 0))) {
        // Before any rule about names that end in a chunk number: "x.000"
        // beside "x.000.000" is a plain image as well as the base name of
        // chunk files, and either reading could be the wrong one.
        throw ImageReadError(name + " and " + rules::ChunkFileName(name, 0) + " both exist: name " +
                             rules::ChunkFileName(name, 0) +
                             " for the split image, or give --single to read " + name + " alone");
    } else if (number == 0 && IsRegularFile(name)) {
        base = nameBase;
        split = true;
    } else if (number > 0 && IsRegularFile(name) &&
               IsRegularFile(rules::ChunkFileName(nameBase, 0))) {
        throw ImageReadError(name + " is not the first chunk of a split image; name " + nameBase +
                             " or " + rules::ChunkFileName(nameBase, 0));
    } else if (IsRegularFile(name)) {
        fName = name;
        fChunks.push_back({name, FileSize(name), 0});
    } else if (IsRegularFile(rules::ChunkFileName(name, 0))) {
        base = name;
        split = true;
    }
    if (fChunks.empty() && !split) {
        std::error_code ec;
        if (fs::exists(FilePath(name), ec)) {
            throw ImageReadError(name + ": not a regular file");
        }
        if (single) {
            throw ImageReadError(name + ": no such file");
        }
        throw ImageReadError(name + ": no such file, and no chunk file " +
                             rules::ChunkFileName(name, 0));
    }
    if (split) {
        fName = base;
        fIsSplit = true;
        int n = 0;
        for (; n <= rules::kHighestChunkNumber; ++n) {
            std::string chunkName = rules::ChunkFileName(base, n);
            if (!IsRegularFile(chunkName)) {
                break;
            }
            fChunks.push_back({chunkName, FileSize(chunkName), fSize});
            fSize += fChunks.back().size;
        }
        for (int later = n + 1; later <= rules::kHighestChunkNumber; ++later) {
            if (IsRegularFile(rules::ChunkFileName(base, later))) {
                if (fLaterChunks.empty()) {
                    for (int missing = n; missing < later; ++missing) {
                        fMissingChunks.push_back(missing);
                    }
                }
                fLaterChunks.push_back(later);
            }
        }
    } else {
        fSize = fChunks[0].size;
    }
    // Fail now rather than at the first read when the file is unreadable.
    uint8_t probe;
    ReadFile(fBlocks[0].stream, 0, 0, &probe, 0);
}

// Keeps pointers to the callers' data without copying it, so those buffers must outlive the
// reader. No file is opened.
ImageReader::ImageReader(const std::string& name, bool split, const std::vector<MemoryFile>& files)
    : fName(name), fIsSplit(split) {
    for (const MemoryFile& file : files) {
        fChunks.push_back({file.fileName, file.size, fSize, file.data});
        fSize += file.size;
    }
}

std::unique_ptr<ImageReader> ImageReader::Sibling() const {
    std::unique_ptr<ImageReader> sibling(new ImageReader());
    sibling->fName = fName;
    sibling->fIsSplit = fIsSplit;
    sibling->fChunks = fChunks;
    sibling->fMissingChunks = fMissingChunks;
    sibling->fLaterChunks = fLaterChunks;
    sibling->fSize = fSize;
    return sibling;
}

uint64_t ImageReader::GetSectorCount() const {
    // The division rounds down: an incomplete sector at the end is not counted, though Read can
    // still reach its bytes.
    return fSize / rules::kSectorSize;
}

// Shortens the image to the chunks before `first`. Cached blocks of the dropped chunks are marked
// unused; the others stay valid because the remaining chunks keep their indices.
void ImageReader::DropChunksFrom(size_t first) {
    if (first >= fChunks.size()) {
        return;
    }
    fSize = fChunks[first].startOffset;
    fChunks.resize(first);
    for (Block& block : fBlocks) {
        if (block.chunk != SIZE_MAX && block.chunk >= first) {
            block.chunk = SIZE_MAX;
        }
    }
}

// The offset must be less than fSize, which both callers ensure; at fSize itself the search would
// run past the last chunk.
size_t ImageReader::ChunkAt(uint64_t offset) const {
    // The last chunk whose start lies at or before the offset and that holds
    // bytes: empty chunk files hold nothing.
    auto it = std::upper_bound(
        fChunks.begin(), fChunks.end(), offset,
        [](uint64_t value, const Chunk& chunk) { return value < chunk.startOffset; });
    // upper_bound gives the first chunk starting behind the offset, so the one wanted is just
    // before it. The first chunk starts at 0, so there is always one to step back to.
    size_t chunk = static_cast<size_t>(it - fChunks.begin()) - 1;
    while (offset - fChunks[chunk].startOffset >= fChunks[chunk].size) {
        ++chunk;
    }
    return chunk;
}

void ImageReader::ReadFile(Stream& stream, size_t chunk, uint64_t inChunk, uint8_t* data,
                           size_t size) {
#if defined(__EMSCRIPTEN__)
    // The browser's build reads through the file system's own calls, at the
    // offset and straight into place: a file stream of its C++ library
    // copies every byte once more, out of the buffer it reads into (above).
    if (stream.chunk != chunk) {
        stream.chunk = SIZE_MAX;
        stream.input.reset();
        try {
            stream.input.reset(new InputFile(fChunks[chunk].fileName));
        } catch (const FileOpenError&) {
            throw ImageReadError(fChunks[chunk].fileName + ": cannot open for reading");
        }
        stream.chunk = chunk;
        stream.position = 0;
    }
    if (size == 0) {
        return;
    }
    if (stream.input->PeekAt(static_cast<int64_t>(inChunk), data, size) != size) {
        stream.chunk = SIZE_MAX;
        throw ImageReadError(fChunks[chunk].fileName + ": read error");
    }
    stream.position = inChunk + size;
#else
    std::ifstream& file = stream.file;
    if (stream.chunk != chunk) {
        file.close();
        file.clear();
        stream.chunk = SIZE_MAX;
#if defined(_LIBCPP_VERSION)
        if (!stream.buffer) {
            stream.buffer.reset(new char[kStreamBuffer]);
        }
        file.rdbuf()->pubsetbuf(stream.buffer.get(), kStreamBuffer);
#else
        // Unbuffered: every read is a block of its own, straight into place.
        file.rdbuf()->pubsetbuf(nullptr, 0);
#endif
        file.open(fChunks[chunk].fileName, std::ios::binary);
        if (!file) {
            throw ImageReadError(fChunks[chunk].fileName + ": cannot open for reading");
        }
        stream.chunk = chunk;
        stream.position = 0;
    }
    if (size == 0) {
        return;
    }
    if (stream.position != inChunk) {
        file.seekg(static_cast<std::streamoff>(inChunk));
        stream.position = inChunk;
    }
    file.read(reinterpret_cast<char*>(data), static_cast<std::streamsize>(size));
    if (static_cast<size_t>(file.gcount()) != size) {
        stream.chunk = SIZE_MAX;
        throw ImageReadError(fChunks[chunk].fileName + ": read error");
    }
    stream.position += size;
#endif
}

const ImageReader::Block& ImageReader::BlockAt(size_t chunk, uint64_t inChunk) {
    const uint64_t start = inChunk - inChunk % kBlockSize;
    Block* use = &fBlocks[0];
    for (Block& block : fBlocks) {
        if (block.chunk == chunk && block.start == start) {
            block.lastUse = ++fUses;
            return block;
        }
        if (block.lastUse < use->lastUse) {
            use = &block;
        }
    }
    // The block whose stream gets there reading forward the least, if one
    // does: a walk through the data goes on where it stopped, and leaves the
    // directory's block and stream where they are, however many blocks one
    // image takes. Otherwise the one used longest ago.
    Block* ahead = nullptr;
    for (Block& block : fBlocks) {
        if (block.stream.chunk == chunk && block.stream.position <= start &&
            (!ahead || block.stream.position > ahead->stream.position)) {
            ahead = &block;
        }
    }
    if (ahead) {
        use = ahead;
    }
    use->chunk = SIZE_MAX;
    use->length = static_cast<size_t>(std::min<uint64_t>(kBlockSize, fChunks[chunk].size - start));
    if (!use->bytes) {
        // The kernel copies into a buffer that starts on a page boundary
        // several times faster than into one that does not.
        use->storage.resize(kBlockSize + kPageSize);
        const auto address = reinterpret_cast<uintptr_t>(use->storage.data());
        use->bytes = use->storage.data() + (kPageSize - address % kPageSize) % kPageSize;
    }
    ReadFile(use->stream, chunk, start, use->bytes, use->length);
    use->chunk = chunk;
    use->start = start;
    use->lastUse = ++fUses;
    return *use;
}

void ImageReader::Read(uint64_t offset, uint8_t* data, size_t size) {
    if (offset > fSize || size > fSize - offset) {
        throw ImageReadError(fName + ": read beyond the end of the image");
    }
    while (size > 0) {
        const size_t chunk = ChunkAt(offset);
        const Chunk& c = fChunks[chunk];
        const uint64_t inChunk = offset - c.startOffset;
        size_t part = static_cast<size_t>(std::min<uint64_t>(size, c.size - inChunk));
        if (c.memory) {
            std::memcpy(data, c.memory + inChunk, part);
#if defined(__EMSCRIPTEN__)
        } else if (part >= kBlockSize) {
            // A read of a block or more (the compare's) goes straight into
            // place in the browser's build, by a stream already in the file
            // if there is one: there every copy of a block counts, as much
            // as the read itself. The blocks held stay as they are.
            Stream* use = &fBlocks[0].stream;
            for (Block& block : fBlocks) {
                if (block.stream.chunk == chunk) {
                    use = &block.stream;
                }
            }
            ReadFile(*use, chunk, inChunk, data, part);
#endif
        } else {
            const Block& block = BlockAt(chunk, inChunk);
            const size_t at = static_cast<size_t>(inChunk - block.start);
            part = std::min(part, block.length - at);
            std::memcpy(data, block.bytes + at, part);
        }
        offset += part;
        data += part;
        size -= part;
    }
}

// Returns a pointer into existing memory where it can, to save a copy. It may point into a cached
// block or the scratch buffer, so callers must finish with it, or copy the bytes, before reading
// again.
const uint8_t* ImageReader::Sector(uint64_t sector) {
    const uint64_t offset = sector * rules::kSectorSize;
    const size_t size = rules::kSectorSize;
    if (offset > fSize || size > fSize - offset) {
        throw ImageReadError(fName + ": read beyond the end of the image");
    }
    const size_t chunk = ChunkAt(offset);
    const Chunk& c = fChunks[chunk];
    const uint64_t inChunk = offset - c.startOffset;
    if (size <= c.size - inChunk) {
        if (c.memory) {
            return c.memory + inChunk;
        }
        const Block& block = BlockAt(chunk, inChunk);
        const size_t at = static_cast<size_t>(inChunk - block.start);
        if (size <= block.length - at) {
            return block.bytes + at;
        }
    }
    // The sector straddles two files or two blocks: put it together.
    Read(offset, fScratch, size);
    return fScratch;
}

const uint8_t* ImageReader::Sectors(uint64_t sector, uint64_t count, uint64_t& got) {
    const uint8_t* first = Sector(sector);
    got = 1;
    if (first == fScratch || count <= 1) {
        return first;
    }
    const uint64_t offset = sector * rules::kSectorSize;
    const size_t chunk = ChunkAt(offset);
    const Chunk& c = fChunks[chunk];
    const uint64_t inChunk = offset - c.startOffset;
    uint64_t end = c.size; // in the chunk: where the held bytes end
    if (!c.memory) {
        const Block& block = BlockAt(chunk, inChunk);
        end = block.start + block.length;
    }
    got = std::max<uint64_t>(1, std::min(count, (end - inChunk) / rules::kSectorSize));
    return first;
}

} // namespace inspect
