// SPDX-License-Identifier: MIT
// The block of one ATR image: its checks and its copy into the image (AtrFile.h).
#include "blocks/AtrFile.h"

#include "core/AlignedBlock.h"
#include "core/AtrSignature.h"
#include "core/ErrorObject.h"
#include "core/InputFile.h"
#include "core/LittleEndian.h"
#include "output/ImageWriter.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>

namespace {

constexpr uint32_t kMinReportedSectors = 720;
constexpr size_t kShortSectorSize = 128;
constexpr size_t kLongSectorSize = 256;
// Double-density images store their first three sectors in 128 bytes each.
constexpr uint32_t kShortBootSectors = 3;
constexpr size_t kInputBlockSize = 64 * 1024;

// The block that 128-byte sectors are read into before they are expanded
// into half sectors: one for the whole run, reused by every image.
uint8_t* InputBlock() {
    static const AlignedBlock block(kInputBlockSize);
    return block.Get();
}

// Upper-casing of a to z only, whatever the locale.
char ToUpper(char c) {
    return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
}

// A copy of the path in an allocation of exactly its length.
std::unique_ptr<char[]> CopyOf(const char* path) {
    const char* text = path ? path : "";
    size_t size = std::strlen(text) + 1;
    std::unique_ptr<char[]> copy(new char[size]);
    std::memcpy(copy.get(), text, size);
    return copy;
}

// A name that leads to a file unfit for the plan's copy by the time of it.
[[noreturn]] void ThrowChanged(const char* path) {
    const std::string changed =
        std::string("error opening ") + path + ": it changed after it was checked";
    throw ErrorObject(changed.c_str());
}

} // namespace

AtrFile::AtrFile(const char* path) : AtrFile(path, Unchecked()) {
    CheckFile();
}

AtrFile::AtrFile(const char* path, Unchecked)
    : fAtrSectors(0), fIsDoubleDensity(0), fIdentityKnown(0), fPath(CopyOf(path)) {}

void AtrFile::CheckFile() {
    InputFile file(fPath.get());
    uint8_t header[kHeaderSize];
    size_t headerBytes = file.Peek(header, kHeaderSize);
    Check(header, headerBytes, file.GetLength());
    const FileIdentity& identity = file.GetIdentity();
    fIdentityKnown = identity.known ? 1 : 0;
    fDevice = identity.device;
    fInode = identity.inode;
    fKept = file.Keep();
}

AtrFile::AtrFile(const char* path, const uint8_t* header, size_t headerBytes, int64_t fileLength)
    : fAtrSectors(0), fIsDoubleDensity(0), fIdentityKnown(0), fPath(CopyOf(path)) {
    Check(header, headerBytes, fileLength);
}

FileIdentity AtrFile::GetIdentity() const {
    FileIdentity identity;
    identity.known = fIdentityKnown != 0;
    identity.device = fDevice;
    identity.inode = fInode;
    return identity;
}

uint32_t AtrFile::GetNumberOfSectors() const {
    return std::max(fAtrSectors, kMinReportedSectors);
}

uint32_t AtrFile::GetFillHalfSectors() const {
    return 2 * GetSectorCount() - 1 - fAtrSectors;
}

AtrFile::~AtrFile() {
    InputFile::CloseKept(fKept);
}

void AtrFile::Check(const uint8_t* header, size_t headerBytes, int64_t fileLength) {
    if (headerBytes < kHeaderSize) {
        throw ErrorObject("error reading ATR-Image");
    }
    if (header[0] != kAtrSignature[0] || header[1] != kAtrSignature[1]) {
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
    if (sectorSize == kShortSectorSize) {
        fIsDoubleDensity = false;
        sectors = size / kShortSectorSize;
    } else if (sectorSize == kLongSectorSize) {
        fIsDoubleDensity = true;
        uint64_t fullSize = size;
        // Either the size counts the three 128-byte boot sectors as they are
        // stored (low byte 0x80), or as if they were full 256-byte sectors.
        if ((size & 0xFF) == 0x80) {
            fullSize += kShortBootSectors * kShortSectorSize;
        } else if ((size & 0xFF) != 0x00) {
            throw ErrorObject("illegal ATR image");
        }
        sectors = fullSize / kLongSectorSize;
    } else {
        throw ErrorObject("illegal ATR image");
    }

    fAtrSectors = static_cast<uint32_t>(sectors);
    uint32_t fill = 0;
    if (fAtrSectors < kMinReportedSectors) {
        fill = kMinReportedSectors - fAtrSectors;
    }
    if ((1 + fAtrSectors + fill) % 2 != 0) {
        ++fill;
    }
    SetSectorCount((1 + fAtrSectors + fill) / 2);

    // The file must hold everything the copy reads. (For double density,
    // 256 N - 368 says the same for N >= 3, but asks for too little below.)
    if (fileLength < GetBytesRead()) {
        throw ErrorObject("truncated ATR file");
    }
    if (GetNumberOfSectors() > kMaxReportedSectors) {
        throw ErrorObject("ATR image too large");
    }
}

int64_t AtrFile::GetBytesRead() const {
    uint32_t shortSectors =
        fIsDoubleDensity ? std::min(fAtrSectors, kShortBootSectors) : fAtrSectors;
    return static_cast<int64_t>(kHeaderSize) +
           static_cast<int64_t>(kShortSectorSize) * shortSectors +
           static_cast<int64_t>(kLongSectorSize) * (fAtrSectors - shortSectors);
}

void AtrFile::CopyFrom(const Source& read, ImageWriter& writer) const {
    const uint32_t shortSectors =
        fIsDoubleDensity ? std::min(fAtrSectors, kShortBootSectors) : fAtrSectors;
    // A file that ends early (it shrank after the check) still has every
    // complete sector before its end copied, then the read error is thrown.
    bool complete = true;

    writer.WriteHalfSector(nullptr);
    // 128-byte sectors are read into the input block, the header with the
    // first of them, and expanded: 128 data bytes and 128 bytes of 0xFF.
    uint8_t* const block = InputBlock();
    size_t skip = kHeaderSize;
    for (uint32_t left = shortSectors; left > 0 && complete;) {
        uint32_t batch = static_cast<uint32_t>(
            std::min<size_t>(left, (kInputBlockSize - skip) / kShortSectorSize));
        size_t wanted = skip + batch * kShortSectorSize;
        size_t got = read(block, wanted);
        if (got < wanted) {
            complete = false;
            batch = static_cast<uint32_t>((got < skip ? 0 : got - skip) / kShortSectorSize);
        }
        const uint8_t* sector = block + skip;
        skip = 0;
        left -= batch;
        while (batch > 0) {
            uint32_t granted = 0;
            uint8_t* out = writer.NextHalfSectors(batch, granted);
            for (uint32_t i = 0; i < granted; ++i) {
                std::memcpy(out, sector, kShortSectorSize);
                std::memset(out + kShortSectorSize, 0xFF, kLongSectorSize - kShortSectorSize);
                sector += kShortSectorSize;
                out += ImageWriter::kHalfSectorSize;
            }
            writer.CommitHalfSectors(granted);
            batch -= granted;
        }
    }
    // 256-byte sectors fill their half sectors exactly: they are read from
    // the file straight into the writer's output block.
    for (uint32_t left = fAtrSectors - shortSectors; left > 0 && complete;) {
        uint32_t granted = 0;
        uint8_t* out = writer.NextHalfSectors(left, granted);
        size_t got = read(out, granted * kLongSectorSize);
        if (got < granted * kLongSectorSize) {
            complete = false;
            granted = static_cast<uint32_t>(got / kLongSectorSize);
        }
        writer.CommitHalfSectors(granted);
        left -= granted;
    }
    if (!complete) {
        throw FileReadError(fPath.get());
    }
    for (uint32_t left = GetFillHalfSectors(); left > 0;) {
        uint32_t granted = 0;
        uint8_t* out = writer.NextHalfSectors(left, granted);
        std::memset(out, 0xFF, granted * kLongSectorSize);
        writer.CommitHalfSectors(granted);
        left -= granted;
    }
}

bool AtrFile::NameLeadsToKept() const {
    return IsSameFile(IdentityOfName(fPath.get()), GetIdentity());
}

std::unique_ptr<InputFile> AtrFile::OpenFileToCopy(const ImageWriter* writer, bool& unasked) {
    // The image is copied from the file that its name leads to now, as if
    // it were opened again: if the name has been removed, moved or locked
    // since the check, this throws FileOpenError, as input can do that, and
    // it never stops the program. The file kept open since the check is
    // that file when the name still leads to it; then it saves the second
    // open. This is the one place that decides it: ReadAhead asks here
    // ahead of the copy and keeps the answer, WriteData takes that answer,
    // or asks here itself when none could be kept.
    unasked = false;
    if (fKeptConfirmed || (fKept >= 0 && NameLeadsToKept())) {
        const bool keptUnasked = fKeptConfirmed && fKeptUnasked;
        std::unique_ptr<InputFile> kept = InputFile::TakeKept(fKept);
        fKept = -1;
        fKeptConfirmed = false;
        fKeptUnasked = false;
        if (kept) {
            // Another file, found ahead of the copy by a thread that could
            // not ask the writer: asked now, from the file's own identity.
            if (keptUnasked && writer && writer->IsOutputFile(kept->AskIdentity())) {
                ThrowChanged(fPath.get());
            }
            unasked = keptUnasked && !writer;
            return kept;
        }
        // Given back to the system for want of descriptors: by name, as
        // any other file.
    }
    InputFile::CloseKept(fKept);
    fKept = -1;
    std::unique_ptr<InputFile> file(new InputFile(fPath.get()));
    if (IsSameFile(file->GetIdentity(), GetIdentity())) {
        return file; // the file checked, opened again
    }
    // The name leads to another file now. Its copy still fits the plan
    // only if its header gives the same sector size and count (the plan's
    // sectors, the entry's length and density), and it is never one of this
    // run's outputs (an earlier image under the image's name, a chunk, the
    // layout file, a temporary): a copy of the image into itself.
    uint8_t header[kHeaderSize];
    const size_t headerBytes = file->Peek(header, kHeaderSize);
    bool fits = false;
    try {
        const AtrFile now(fPath.get(), header, headerBytes, file->GetLength());
        fits = now.fAtrSectors == fAtrSectors && now.fIsDoubleDensity == fIsDoubleDensity;
    } catch (ErrorObject&) {
    }
    if (!fits || (writer && writer->IsOutputFile(file->GetIdentity()))) {
        ThrowChanged(fPath.get());
    }
    unasked = !writer;
    return file;
}

void AtrFile::WriteData(RCPtr<ImageWriter>& writer) {
    // The file is closed on every path.
    bool unasked = false;
    std::unique_ptr<InputFile> file = OpenFileToCopy(writer.Get(), unasked);
    CopyFrom([&file](uint8_t* data, size_t size) { return file->Read(data, size); }, *writer);
}

void AtrFile::ReadAhead(const ImageWriter* writer) {
    if (fKeptConfirmed) {
        return;
    }
    if (fKept < 0 && !InputFile::CanReadAhead()) {
        return; // an early open alone would gain nothing
    }
    try {
        bool unasked = false;
        std::unique_ptr<InputFile> file = OpenFileToCopy(writer, unasked);
        file->WillNeed(GetBytesRead());
        // Kept for WriteData if the run may keep one more open; if not, the
        // system reads it in all the same, and WriteData asks again.
        fKept = file->Keep();
        fKeptConfirmed = fKept >= 0;
        fKeptUnasked = fKeptConfirmed && unasked;
    } catch (ErrorObject&) {
        // Left to WriteData, which asks again and reports it.
    }
}

const char* AtrFile::GetFileName() const {
    // Both separators count on every platform: Windows accepts either, and a
    // list written on Linux uses forward slashes. A drive colon does not.
    const char* name = fPath.get();
    for (const char* c = name; *c != 0; ++c) {
        if (*c == '\\' || *c == '/') {
            name = c + 1;
        }
    }
    return name;
}

void AtrFile::EncodeEntry(const AtrFile* image, int slot, uint8_t* entry) {
    if (!image) {
        PartitionEntry::Encode(nullptr, slot, entry);
        return;
    }
    PartitionEntry::Image values{};
    image->GetShortName(values.name);
    values.doubleDensity = image->IsDoubleDensity();
    values.startSector = image->GetStartSector();
    values.sectors = image->GetNumberOfSectors();
    PartitionEntry::Encode(&values, slot, entry);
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
