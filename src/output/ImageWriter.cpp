#include "output/ImageWriter.h"

#include "core/ErrorObject.h"

#include <cstring>

namespace {
constexpr size_t kOutputBufferSize = 1 << 20;
}

ImageWriter::ImageWriter(const char* imageName, bool splitImage, int32_t sectorsPerChunk)
    : fSplitImage(splitImage), fImageName(imageName ? imageName : ""), fFile(nullptr),
      fCurrentSector(0), fIsAtSectorStart(true), fSectorsPerChunk(sectorsPerChunk) {
    assert(fSectorsPerChunk > 0);
    std::memset(fFillSector, 0xFF, sizeof fFillSector);
}

ImageWriter::~ImageWriter() {
    // Only reached with a file still open when an error ended the run; the
    // error has been reported already, so the result of closing is moot.
    if (fFile) {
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
    if (!fFile) {
        return;
    }
    std::FILE* file = fFile;
    fFile = nullptr;
    bool flushed = std::fflush(file) == 0 && !std::ferror(file);
    bool closed = std::fclose(file) == 0;
    if (!flushed || !closed) {
        throw FileWriteError(fCurrentFileName.c_str());
    }
}

void ImageWriter::OpenFile(const std::string& name) {
    fCurrentFileName = name;
    fFile = std::fopen(fCurrentFileName.c_str(), "wb");
    if (!fFile) {
        throw FileCreateError(fCurrentFileName.c_str());
    }
    if (fBuffer.empty()) {
        fBuffer.resize(kOutputBufferSize);
    }
    std::setvbuf(fFile, fBuffer.data(), _IOFBF, fBuffer.size());
}

void ImageWriter::OpenNextFileIfNeeded() {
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

void ImageWriter::Put(const uint8_t* data, size_t size) {
    OpenNextFileIfNeeded();
    if (!fFile || std::fwrite(data, 1, size, fFile) != size) {
        throw FileWriteError(fCurrentFileName.c_str());
    }
}

void ImageWriter::WriteHalfSector(const uint8_t* data) {
    Put(data ? data : fFillSector, kHalfSectorSize);
    if (fIsAtSectorStart) {
        fIsAtSectorStart = false;
    } else {
        fIsAtSectorStart = true;
        ++fCurrentSector;
    }
}

void ImageWriter::WriteSector(const uint8_t* data) {
    assert(fIsAtSectorStart);
    Put(data ? data : fFillSector, kSectorSize);
    ++fCurrentSector;
}
