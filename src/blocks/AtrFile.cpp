// SPDX-License-Identifier: MIT
#include "blocks/AtrFile.h"

#include "core/ErrorObject.h"
#include "core/LittleEndian.h"
#include "output/ImageWriter.h"

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <system_error>
#include <vector>

namespace {

constexpr size_t kHeaderSize = 16;
constexpr uint32_t kMinReportedSectors = 720;
constexpr size_t kInputBufferSize = 64 * 1024;

struct FileCloser {
    void operator()(std::FILE* f) const { std::fclose(f); }
};
using File = std::unique_ptr<std::FILE, FileCloser>;

// Opens an existing regular file for reading. Anything else (a directory, a
// FIFO that would block, a device) is refused as unopenable.
File OpenImage(const std::string& path) {
    std::error_code ec;
    auto status = std::filesystem::status(path, ec);
    if (!ec && std::filesystem::exists(status) && !std::filesystem::is_regular_file(status)) {
        throw FileOpenError(path.c_str());
    }
    File file(std::fopen(path.c_str(), "rb"));
    if (!file) {
        throw FileOpenError(path.c_str());
    }
    return file;
}

// The length of an open file, or -1 when its end cannot be sought.
int64_t FileLength(std::FILE* file) {
    if (std::fseek(file, 0, SEEK_END) != 0) {
        return -1;
    }
#if defined(_WIN32)
    return _ftelli64(file);
#else
    return static_cast<int64_t>(ftello(file));
#endif
}

// Upper-casing of a to z only, whatever the locale.
char ToUpper(char c) {
    return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
}

// Hands out an image's sectors in order, reading the file in large blocks
// instead of one stdio call per 128 or 256 bytes.
class SectorReader {
public:
    SectorReader(std::FILE* file, const std::string& path)
        : fFile(file), fPath(path), fBlock(kInputBufferSize) {
        std::setvbuf(fFile, nullptr, _IONBF, 0);
    }

    // The next `length` bytes; throws FileReadError when the file ends first.
    const uint8_t* Next(size_t length) {
        if (fFilled - fUsed < length) {
            std::memmove(fBlock.data(), fBlock.data() + fUsed, fFilled - fUsed);
            fFilled -= fUsed;
            fUsed = 0;
            fFilled += std::fread(fBlock.data() + fFilled, 1, fBlock.size() - fFilled, fFile);
            if (fFilled < length) {
                throw FileReadError(fPath.c_str());
            }
        }
        const uint8_t* data = fBlock.data() + fUsed;
        fUsed += length;
        return data;
    }

private:
    std::FILE* fFile;
    const std::string& fPath;
    std::vector<uint8_t> fBlock;
    size_t fFilled = 0;
    size_t fUsed = 0;
};

} // namespace

AtrFile::AtrFile(const char* path) : fPath(path ? path : "") {
    File file = OpenImage(fPath);

    uint8_t header[kHeaderSize];
    if (std::fread(header, 1, kHeaderSize, file.get()) != kHeaderSize) {
        throw ErrorObject("error reading ATR-Image");
    }
    if (header[0] != 0x96 || header[1] != 0x02) {
        throw ErrorObject("not an ATR-Image");
    }

    uint32_t sectorSize = static_cast<uint32_t>(PickIntegerLE(header + 4, 2));
    uint32_t paragraphs = static_cast<uint32_t>(PickIntegerLE(header + 2, 2)) |
                          static_cast<uint32_t>(PickIntegerLE(header + 6, 2)) << 16;
    // The size in bytes keeps 32 bits, as the header field does.
    uint32_t size = paragraphs * 16u;
    if (size <= 383) {
        throw ErrorObject("illegal ATR image");
    }

    uint64_t sectors;
    int64_t expectedLength;
    if (sectorSize == 128) {
        fIsDoubleDensity = false;
        sectors = size / 128;
        expectedLength = 128 * static_cast<int64_t>(sectors) + 16;
    } else if (sectorSize == 256) {
        fIsDoubleDensity = true;
        uint64_t fullSize = size;
        // Either the size counts the three 128-byte boot sectors as they are
        // stored (low byte 0x80), or as if they were full 256-byte sectors.
        if ((size & 0xFF) == 0x80) {
            fullSize += 384;
        } else if ((size & 0xFF) != 0x00) {
            throw ErrorObject("illegal ATR image");
        }
        sectors = fullSize / 256;
        // 16 header bytes, three sectors of 128 bytes, N - 3 of 256.
        expectedLength = 256 * static_cast<int64_t>(sectors) - 368;
    } else {
        throw ErrorObject("illegal ATR image");
    }

    fAtrSectors = static_cast<uint32_t>(sectors);
    uint32_t fill = 0;
    if (fAtrSectors < kMinReportedSectors) {
        fNumberOfSectors = kMinReportedSectors;
        fill = kMinReportedSectors - fAtrSectors;
    } else {
        fNumberOfSectors = fAtrSectors;
    }
    if ((1 + fAtrSectors + fill) % 2 != 0) {
        ++fill;
    }
    fFillHalfSectors = fill;
    SetSectorCount((1 + fAtrSectors + fill) / 2);

    int64_t length = FileLength(file.get());
    if (length < 0 || length < expectedLength) {
        throw ErrorObject("truncated ATR file");
    }
    if (fNumberOfSectors > kMaxReportedSectors) {
        throw ErrorObject("ATR image too large");
    }
}

void AtrFile::WriteData(RCPtr<ImageWriter>& writer) {
    // The image was there when it was checked; if it has been removed, moved
    // or locked since, this throws FileOpenError: input can do that, so it
    // never stops the program. The File closes it on every path.
    File file = OpenImage(fPath);
    SectorReader reader(file.get(), fPath); // before any other use of the stream
    if (std::fseek(file.get(), static_cast<long>(kHeaderSize), SEEK_SET) != 0) {
        throw FileReadError(fPath.c_str());
    }

    // The upper half stays 0xFF: only 256-byte sectors ever fill it, and
    // those are written straight from the reader.
    uint8_t buffer[ImageWriter::kHalfSectorSize];
    std::memset(buffer, 0xFF, sizeof buffer);

    writer->WriteHalfSector(nullptr);
    for (uint32_t k = 1; k <= fAtrSectors; ++k) {
        if (fIsDoubleDensity && k >= 4) {
            writer->WriteHalfSector(reader.Next(256));
        } else {
            std::memcpy(buffer, reader.Next(128), 128);
            writer->WriteHalfSector(buffer);
        }
    }
    for (uint32_t k = 0; k < fFillHalfSectors; ++k) {
        writer->WriteHalfSector(nullptr);
    }
}

const char* AtrFile::GetFileName() const {
    // Both separators count on every platform: Windows accepts either, and a
    // list written on Linux uses forward slashes. A drive colon does not.
    size_t slash = fPath.find_last_of("\\/");
    return fPath.c_str() + (slash == std::string::npos ? 0 : slash + 1);
}

void AtrFile::GetShortName(uint8_t* out) const {
    const char* name = GetFileName();
    size_t length = std::strlen(name);
    if (length >= 5) {
        const char* ext = name + length - 4;
        bool isAtr = true;
        for (int i = 0; i < 4; ++i) {
            if (ToUpper(ext[i]) != ".ATR"[i]) {
                isAtr = false;
            }
        }
        if (isAtr) {
            length -= 4;
        }
    }
    size_t count = 0;
    for (size_t i = 0; i < length && count < 10; ++i) {
        auto c = static_cast<signed char>(name[i]);
        if (c >= 0x20 && c <= 0x7A && c != 0x60) {
            out[count++] = static_cast<uint8_t>(ToUpper(c));
        }
    }
    while (count < 10) {
        out[count++] = 0;
    }
}
