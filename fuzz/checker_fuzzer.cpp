// SPDX-License-Identifier: MIT
// Fuzz target: corvane-inspect on images made from the input.
//   byte 0: bit 0 splits the image into chunk files, the other bits give the
//           chunk size, 128 * (1 + (byte >> 1) % 16) sectors;
//   byte 1: the number of file list lines, 1 + byte % 12, and one byte for
//           each line: one of five ATR images, or a partition break;
//   then damage, as patches: a 3-byte offset (low byte first, taken modulo
//           the image size), a length byte and that many bytes; a length of
//           0 instead gives the image a new size, the offset modulo the size
//           plus 256 KiB.
// corvane builds the image of the file list in memory (once for each list:
// the image is kept), from ATR images held in byte buffers, through the same
// file list reader, plan and writer as the program; the patches are applied
// to a copy, and the checker reads it from there through the same reader and
// checker that read files. Nothing depends on the working directory. The
// seeds are such images, and damaged copies of them.
//
// Every run must have these properties:
//   - verify, list and extract end with status 0, 1 or 2;
//   - an image that verify calls sound lists, and every entry extracts, to
//     the header and sectors that the image holds for it;
//   - extract never changes the image;
//   - an extract to a file that fails leaves no file behind.
// Every entry of a sound image is extracted into memory and its first one
// also to a file; of a damaged image, entry 1A goes to a file and one that
// the input picks into memory. The number of
// inputs that built an image and were checked is printed at the end ("fuzz
// reach:"), and CI fails a run where it is zero.
// With CHECKER_FUZZ_FILES set in the environment the image is written to
// files and read from there, as the program does, for comparison.

#include "FuzzSupport.h"

#include "Commands.h"
#include "FormatRules.h"
#include "ImageLayout.h"
#include "ImageReader.h"

#include "blocks/AtrFile.h"
#include "core/CDBlock.h"
#include "core/ErrorObject.h"
#include "driver/ImagePlan.h"
#include "driver/ImageRun.h"
#include "driver/corvane.h"

#include <cstdlib>
#include <cstring>
#include <memory>
#include <ostream>
#include <sstream>
#include <string>
#include <system_error>
#include <unordered_map>
#include <vector>

using namespace fuzzsupport;
using inspect::ImageReader;
namespace layout = inspect::layout;
namespace rules = inspect::rules;

namespace {

constexpr size_t kSector = rules::kSectorSize;

bool gThroughFiles = false;
fs::path gDir;
std::ostream gNull(nullptr); // every write is dropped
const char* const kImages[] = {"a.atr", "b.atr", "c.atr", "d.atr", "e.atr"};
std::vector<uint8_t> gAtrs[5]; // their bytes
constexpr int kChoices = 6;    // the five images and a break
constexpr size_t kMaxLines = 12;
constexpr size_t kMaxKept = 64;
constexpr size_t kMaxGrowth = 256 * 1024; // what a new size may add

void MakeImageSet() {
    const std::vector<uint8_t> images[] = {AtrImage(128, 3), AtrImage(256, 4),
                                           AtrImage(256, 3, 3 * 256), AtrImage(128, 721),
                                           AtrImage(128, 4, 4 * 128 + 48)};
    for (size_t i = 0; i < 5; ++i) {
        gAtrs[i] = images[i];
    }
}

// An ATR image whose file is a byte buffer: checked by corvane's rules from
// its header and length, and copied by corvane's own copy from memory.
class MemoryAtr : public AtrFile {
public:
    MemoryAtr(const std::string& path, const std::vector<uint8_t>& bytes)
        : AtrFile(path.c_str(), bytes.data(), std::min(bytes.size(), kHeaderSize),
                  static_cast<int64_t>(bytes.size())),
          fBytes(bytes) {}
    void WriteData(RCPtr<ImageWriter>& writer) override {
        size_t offset = 0;
        CopyFrom(
            [&](uint8_t* to, size_t count) {
                count = std::min(count, fBytes.size() - offset);
                std::memcpy(to, fBytes.data() + offset, count);
                offset += count;
                return count;
            },
            *writer);
    }

private:
    const std::vector<uint8_t>& fBytes;
};

// The image corvane builds for the lines; empty when it builds none. The
// images are kept in a ring of slots whose buffers are reused, so that a
// new image takes no more memory blocks than the one it replaces (and the
// leak check, which runs an input again when it did, stays quiet).
const std::vector<uint8_t>& BuiltImage(const std::string& lines) {
    static std::unordered_map<std::string, size_t> kept;
    static std::vector<uint8_t> slots[kMaxKept];
    static std::string keys[kMaxKept];
    static bool used[kMaxKept] = {};
    static size_t next = 0;
    auto it = kept.find(lines);
    if (it != kept.end()) {
        return slots[it->second];
    }
    const size_t slot = next;
    next = (next + 1) % kMaxKept;
    if (used[slot]) {
        kept.erase(keys[slot]);
    }
    used[slot] = true;
    keys[slot] = lines;
    kept.emplace(lines, slot);
    std::vector<uint8_t>& image = slots[slot];
    image.clear();
    std::string list;
    for (char line : lines) {
        list += (line == kChoices - 1 ? std::string("--") : std::string(kImages[int(line)])) + "\n";
    }
    std::istringstream listStream(list);
    std::vector<RCPtr<CDBlock>> atrlist;
    int numImages = 0;
    int numLists = 0;
    // The names lead nowhere on disk (a read-ahead finds no file): the
    // bytes come from memory only.
    CheckListLines(listStream, atrlist, numImages, numLists,
                   [](const std::string& path, std::string& error) -> RCPtr<CDBlock> {
                       for (size_t i = 0; i < 5; ++i) {
                           if (path == kImages[i]) {
                               try {
                                   return new MemoryAtr("memory:/" + path, gAtrs[i]);
                               } catch (const ErrorObject& e) {
                                   error = e.GetMessage();
                                   return RCPtr<CDBlock>();
                               }
                           }
                       }
                       error = "error opening " + path;
                       return RCPtr<CDBlock>();
                   });
    if (numImages > 0) {
        Settings settings;
        const ImagePlan plan = PlanImage(atrlist, numLists, settings);
        FUZZ_REQUIRE(plan.error.empty(), "corvane cannot plan: " + list);
        RCPtr<ImageWriter> writer(new ImageWriter(image));
        FUZZ_REQUIRE(WriteImage(plan, writer), "corvane failed: " + list);
    }
    return image;
}

// Applies the patches to the image.
void Damage(std::vector<uint8_t>& image, const uint8_t* data, size_t size) {
    while (size >= 4 && !image.empty()) {
        const size_t offset = data[0] | size_t(data[1]) << 8 | size_t(data[2]) << 16;
        const size_t length = std::min<size_t>(data[3], size - 4);
        data += 4;
        size -= 4;
        if (length == 0) {
            image.resize(offset % (image.size() + kMaxGrowth), 0x00);
            continue;
        }
        const size_t at = offset % image.size();
        const size_t part = std::min(length, image.size() - at);
        std::memcpy(image.data() + at, data, part);
        data += length;
        size -= length;
    }
}

struct Built {
    std::vector<ImageReader::MemoryFile> files;
    bool split = false;
};

// The files of the image: one, or chunks of `chunkSectors` sectors.
Built Files(const uint8_t* data, size_t size, bool split, size_t chunkSectors) {
    Built built;
    built.split = split;
    const std::string base = (gDir / "image.img").string();
    if (!split) {
        built.files.push_back({base, data, size});
        return built;
    }
    const size_t chunkBytes = chunkSectors * kSector;
    size_t offset = 0;
    int number = 0;
    do {
        const size_t part = std::min(chunkBytes, size - offset);
        built.files.push_back({rules::ChunkFileName(base, number++), data + offset, part});
        offset += part;
    } while (offset < size && number <= rules::kHighestChunkNumber);
    return built;
}

std::unique_ptr<ImageReader> Open(const Built& built) {
    const std::string base = (gDir / "image.img").string();
    if (!gThroughFiles) {
        return std::make_unique<ImageReader>(base, built.split, built.files);
    }
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(gDir)) {
        fs::remove(entry.path(), ec);
    }
    for (const ImageReader::MemoryFile& file : built.files) {
        WriteBytes(file.fileName, file.data, file.size);
    }
    return std::make_unique<ImageReader>(base);
}

void RequireStatus(int status, const std::string& what) {
    FUZZ_REQUIRE(status >= 0 && status <= 2, what + " ended with status " + std::to_string(status));
}

// Extracts one entry to a file and checks what it leaves behind.
int ExtractOne(ImageReader& reader, int list, int slot) {
    const fs::path output = gDir / "out.atr";
    const std::string what =
        "extract of entry " + layout::SlotId(slot) + " of partition list " + std::to_string(list);
    inspect::ExtractRequest request{std::to_string(list), layout::SlotId(slot), output.string(),
                                    false};
    const int status = inspect::Guarded(
        reader.GetName(), gNull, [&] { return inspect::Extract(reader, request, gNull, gNull); });
    RequireStatus(status, what);
    std::error_code ec;
    const bool exists = fs::exists(fs::symlink_status(output, ec));
    if (status != 0) {
        FUZZ_REQUIRE(!exists, what + " failed and left " + output.string() + " behind");
    } else {
        FUZZ_REQUIRE(exists, what + " succeeded but wrote no file");
        fs::remove(output, ec);
    }
    return status;
}

// Extracts one entry into memory: when that succeeds, it must give the ATR
// header for the entry's density and length, then its Atari sectors as the
// image holds them. Returns the status.
int ExtractToMemory(ImageReader& reader, int list, int slot, const uint8_t* image) {
    const std::string what = "extract of entry " + layout::SlotId(slot) + " of partition list " +
                             std::to_string(list) + " into memory";
    static std::vector<uint8_t> atr;
    atr.clear();
    inspect::ExtractRequest request{std::to_string(list), layout::SlotId(slot), "", false};
    const int status = inspect::Guarded(reader.GetName(), gNull, [&] {
        return inspect::Extract(reader, request, gNull, gNull, &atr);
    });
    RequireStatus(status, what);
    if (status != 0) {
        return status;
    }
    const layout::Directory dir = layout::ReadDirectory(reader);
    const layout::Entry entry = layout::ReadEntry(reader, dir.listSectors[list - 1], slot);
    const bool dd = entry.IsDoubleDensity();
    const uint64_t sectors = entry.ReportedSectors();
    uint8_t header[rules::kAtrHeaderSize];
    rules::AtrHeader(dd, sectors, header);
    FUZZ_REQUIRE(atr.size() == rules::AtrBytesRead(dd, sectors) &&
                     std::memcmp(atr.data(), header, sizeof header) == 0,
                 what + " gave a wrong header or length");
    size_t at = rules::kAtrHeaderSize;
    const uint8_t* block = image + entry.StartSector() * kSector;
    for (uint64_t k = 1; k <= sectors; ++k) {
        const size_t length = rules::AtrSectorLength(dd, k);
        FUZZ_REQUIRE(std::memcmp(atr.data() + at, block + k * rules::kHalfSectorSize, length) == 0,
                     what + ": Atari sector " + std::to_string(k) + " differs");
        at += length;
    }
    return status;
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    SilenceStdout();
    gThroughFiles = std::getenv("CHECKER_FUZZ_FILES") != nullptr;
    gDir = ScratchDir("checker");
    MakeImageSet();
    DeclareReach("checker", "built an image and were checked (verify, list, extract)");
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 2) {
        return 0;
    }
    const bool split = (data[0] & 1) != 0;
    const size_t chunkSectors = 128 * (1 + (data[0] >> 1) % 16);
    const size_t count = std::min(1 + data[1] % kMaxLines, size - 2);
    std::string lines;
    for (size_t i = 0; i < count; ++i) {
        lines += static_cast<char>(data[2 + i] % kChoices);
    }
    // Kept from run to run: fresh buffers of a MiB each cost more than the
    // checks.
    static std::vector<uint8_t> image;
    static std::vector<uint8_t> before;
    const std::vector<uint8_t>& built = BuiltImage(lines);
    if (built.empty()) {
        return 0;
    }
    image.assign(built.begin(), built.end());
    Damage(image, data + 2 + count, size - 2 - count);
    before.assign(image.begin(), image.end());
    const Built files = Files(image.data(), image.size(), split, chunkSectors);
    std::unique_ptr<ImageReader> reader = Open(files);

    const int verify = inspect::Guarded(reader->GetName(), gNull, [&] {
        return inspect::Verify(*reader, reader->GetName(), chunkSectors, gNull);
    });
    RequireStatus(verify, "verify");
    // Verify may leave stale chunk files out of the image; the other
    // commands see the image as it is stored.
    reader = Open(files);
    const int list =
        inspect::Guarded(reader->GetName(), gNull, [&] { return inspect::List(*reader, gNull); });
    RequireStatus(list, "list");

    if (verify == 0) {
        FUZZ_REQUIRE(list == 0, "a sound image does not list");
        const layout::Directory dir = layout::ReadDirectory(*reader);
        for (size_t l = 0; l < dir.listSectors.size(); ++l) {
            for (int slot = 0; slot < rules::kSlotsPerList; ++slot) {
                const layout::Entry entry = layout::ReadEntry(*reader, dir.listSectors[l], slot);
                if (entry.IsEmpty()) {
                    break;
                }
                FUZZ_REQUIRE(
                    ExtractToMemory(*reader, static_cast<int>(l + 1), slot, image.data()) == 0,
                    "an entry of a sound image does not extract");
            }
        }
        FUZZ_REQUIRE(ExtractOne(*reader, 1, 0) == 0, "an entry of a sound image does not extract");
    } else {
        // Two entries of a damaged image, the second chosen by the input
        // and extracted into memory (one file a run is enough to check
        // what a failed extract leaves behind).
        ExtractOne(*reader, 1, 0);
        ExtractToMemory(*reader, 1 + static_cast<int>(size % 2), static_cast<int>(size % 12),
                        image.data());
    }
    FUZZ_REQUIRE(image == before, "the image was changed");
    CountReach();
    if (gThroughFiles) {
        for (const ImageReader::MemoryFile& file : files.files) {
            const std::vector<uint8_t> bytes = ReadBytes(file.fileName);
            FUZZ_REQUIRE(bytes.size() == file.size &&
                             std::memcmp(bytes.data(), file.data, file.size) == 0,
                         "the image file " + file.fileName + " was changed");
        }
    }
    return 0;
}
