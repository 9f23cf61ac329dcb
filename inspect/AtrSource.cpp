// SPDX-License-Identifier: MIT
// One ATR image of a file list, judged by the rules corvane uses (AtrSource.h).
#include "AtrSource.h"

#include "FormatRules.h"
#include "ImageReader.h"
#include "core/ErrorObject.h"
#include "core/InputFile.h"

#include <algorithm>
#include <utility>

namespace inspect {

AtrSource::AtrSource(const std::string& path) : fPath(path) {
    // corvane opens regular files only: a directory, a FIFO or a device is
    // refused as one that cannot be opened. One status query of the open
    // file tells that and the length.
    std::unique_ptr<InputFile> file;
    try {
        file.reset(new InputFile(path));
    } catch (const FileOpenError&) {
        fRefusal = "error opening " + path;
        return;
    }
    uint8_t header[rules::kAtrHeaderSize];
    const size_t got = file->Peek(header, sizeof header);
    const rules::AtrVerdict verdict =
        rules::JudgeAtr(header, got, static_cast<uint64_t>(file->GetLength()));
    fRefusal = verdict.refusal;
    fIsDoubleDensity = verdict.doubleDensity;
    fSectors = verdict.sectors;
    if (fRefusal.empty()) {
        fKept = file->Keep();
    }
}

AtrSource::AtrSource(AtrSource&& other) noexcept
    : fPath(std::move(other.fPath)), fRefusal(std::move(other.fRefusal)),
      fIsDoubleDensity(other.fIsDoubleDensity), fSectors(other.fSectors),
      fKept(std::exchange(other.fKept, -1)) {}

AtrSource& AtrSource::operator=(AtrSource&& other) noexcept {
    if (this != &other) {
        InputFile::CloseKept(fKept);
        fPath = std::move(other.fPath);
        fRefusal = std::move(other.fRefusal);
        fIsDoubleDensity = other.fIsDoubleDensity;
        fSectors = other.fSectors;
        fKept = std::exchange(other.fKept, -1);
    }
    return *this;
}

AtrSource::~AtrSource() {
    InputFile::CloseKept(fKept);
}

uint32_t AtrSource::GetReportedSectors() const {
    return static_cast<uint32_t>(rules::ReportedSectors(fSectors));
}

size_t AtrSource::SectorLength(uint32_t k) const {
    return rules::AtrSectorLength(fIsDoubleDensity, k);
}

AtrSource::Sectors AtrSource::OpenSectors(std::vector<uint8_t>& buffer) {
    std::unique_ptr<InputFile> file;
    if (fKept >= 0) {
        // Null when the kept file was given back to the system meanwhile
        // (the run ran short of descriptors): it is opened again by name.
        file = InputFile::TakeKept(std::exchange(fKept, -1));
    }
    if (!file) {
        try {
            file.reset(new InputFile(fPath));
        } catch (const FileOpenError&) {
            throw ImageReadError(fPath + ": cannot open for reading");
        }
    }
    return Sectors(*this, std::move(file), buffer);
}

AtrSource::Sectors::Sectors(const AtrSource& source, std::unique_ptr<InputFile> file,
                            std::vector<uint8_t>& buffer)
    : fSource(source), fFile(std::move(file)), fBuffer(buffer) {}

AtrSource::Sectors::Sectors(Sectors&&) noexcept = default;

AtrSource::Sectors::~Sectors() = default;

const uint8_t* AtrSource::Sectors::Read(uint32_t first, uint32_t count) {
    size_t bytes = 0;
    for (uint32_t k = first; k < first + count; ++k) {
        bytes += fSource.SectorLength(k);
    }
    // The file is read from its first byte: the header comes along with the
    // first sectors, in the same read, and is passed over.
    const size_t skip = fAtHeader ? rules::kAtrHeaderSize : 0;
    fAtHeader = false;
    fBuffer.resize(std::max(fBuffer.size(), skip + bytes));
    if (fFile->Read(fBuffer.data(), skip + bytes) != skip + bytes) {
        throw ImageReadError(fSource.GetPath() + ": read error (the file is shorter than it was)");
    }
    return fBuffer.data() + skip;
}

} // namespace inspect
