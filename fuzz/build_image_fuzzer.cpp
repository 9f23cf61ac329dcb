// SPDX-License-Identifier: MIT
// Fuzz target: a whole run. The first byte picks the options (verbose,
// split into small chunks, layout file), the second the chunk size, and the
// rest is a file list naming a small fixed set of images. corvane reads the
// list and checks the images from their files, as the program does, plans
// the image and writes it into memory through the writer's memory sink. The
// image is checked against the invariants every image must meet, then read
// from memory by corvane-inspect's checker, cut into chunk files as the
// writer cuts them when splitting: verify must call it sound and compare
// must find it equal to the list, every entry and sector (compare reads the
// list and the ATR files again from the scratch directory).
//
// With BUILD_IMAGE_FUZZ_FILES set in the environment the run goes through
// the program's own image phase instead, which writes the image (or its
// chunk files) and the layout file into a scratch directory; they are read
// back and checked by the same invariants, and the inputs must come out
// unchanged. That reached a third as many inputs a second here, so it is
// not the default.

#include "FuzzSupport.h"

#include "Commands.h"
#include "FormatRules.h"
#include "ImageReader.h"
#include "ListComparer.h"

#include "blocks/ConfigSector.h"
#include "core/CDBlock.h"
#include "driver/ImagePlan.h"
#include "driver/ImageRun.h"
#include "driver/corvane.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <ostream>
#include <string>
#include <system_error>
#include <vector>

#if !defined(_WIN32)
#include <sys/stat.h>
#endif

using namespace fuzzsupport;
using inspect::ImageReader;
namespace rules = inspect::rules;

namespace {

// Runs with more images only write more of the same; they are skipped to
// keep the fuzzer fast.
constexpr int kMaxImages = 100;

// The image's rule, stated here on its own as the inspector states it, not
// taken from the writer, whose image it checks: after the data come fill
// sectors up to a multiple of 225 sectors, then on to a whole CD sector (4
// image sectors), then 600 zero sectors; an image has at least 1200 sectors,
// the fill making up the difference.
constexpr size_t kSector = 512;
constexpr int64_t kFillMultiple = 225;
constexpr int64_t kSectorsPerCdSector = 4;
constexpr int64_t kTrailerSectors = 600;
constexpr int64_t kMinImageSectors = 1200;

struct Input {
    fs::path path;
    std::vector<uint8_t> bytes;
};
std::vector<Input> gInputs;
fs::path gListPath;
fs::path gOutDir;
bool gThroughFiles = false;
std::ostream gNull(nullptr); // every write is dropped

void MakeImageSet() {
    const fs::path& dir = ScratchDir("build-image-in");
    // c.atr has a header that counts 768 bytes, though its three sectors are stored in 128 bytes
    // each. bad.atr has a wrong first signature byte, and short.atr lacks its last byte.
    const std::pair<const char*, std::vector<uint8_t>> images[] = {
        {"a.atr", AtrImage(128, 3)},
        {"b.atr", AtrImage(256, 4)},
        {"c.atr", AtrImage(256, 3, 3 * 256)},
        {"d.atr", AtrImage(128, 723)},
        {"bad.atr", AtrImage(128, 3, -1, 0, 0x97)},
        {"short.atr", AtrImage(128, 3, -1, -1)},
    };
    for (const auto& [name, bytes] : images) {
        WriteBytes(dir / name, bytes.data(), bytes.size());
        gInputs.push_back({dir / name, bytes});
    }
    // The directory and the FIFO are names that lead to no regular file. They stay out of gInputs:
    // they have no bytes to compare, and opening the FIFO to read would block.
    fs::create_directory(dir / "dir.atr");
#if !defined(_WIN32)
    FUZZ_REQUIRE(mkfifo((dir / "fifo.atr").c_str(), 0600) == 0, "cannot make a FIFO");
#endif
    // Relative names in the list, such as a.atr, are looked up from here.
    fs::current_path(dir);
    gListPath = ScratchDir("build-image-list") / "list.txt";
    gOutDir = ScratchDir("build-image-out");
}

// The image size the rule above gives for this many data sectors.
int64_t TotalSectors(int64_t dataSectors) {
    int64_t fill = (kFillMultiple - dataSectors % kFillMultiple) % kFillMultiple;
    fill +=
        (kSectorsPerCdSector - (dataSectors + fill) % kSectorsPerCdSector) % kSectorsPerCdSector;
    return std::max(dataSectors + fill + kTrailerSectors, kMinImageSectors);
}

// The image as one byte string: the single file, or the chunk files in
// order, each but the last exactly one chunk long.
std::vector<uint8_t> ReadImage(const fs::path& name, bool split, int32_t sectorsPerChunk) {
    if (!split) {
        return ReadBytes(name);
    }
    std::vector<uint8_t> image;
    int chunk = 0;
    for (;; ++chunk) {
        char suffix[8];
        std::snprintf(suffix, sizeof suffix, ".%03d", chunk);
        fs::path chunkName = name.string() + suffix;
        if (!fs::exists(chunkName)) {
            break;
        }
        // Tested before each append, so it covers the chunks read so far and leaves the last one
        // free to be shorter.
        FUZZ_REQUIRE(image.size() % (kSector * sectorsPerChunk) == 0,
                     "a chunk file before " + chunkName.string() + " is not a whole chunk");
        std::vector<uint8_t> bytes = ReadBytes(chunkName);
        FUZZ_REQUIRE(!bytes.empty() && bytes.size() <= kSector * sectorsPerChunk,
                     "chunk file " + chunkName.string() + " has " + std::to_string(bytes.size()) +
                         " bytes");
        image.insert(image.end(), bytes.begin(), bytes.end());
    }
    // The loop above stops at the first missing number. Counting the files whose names start with
    // the image's name finds any that lie beyond a gap, and an unsplit image written beside the
    // chunks.
    int files = 0;
    for (const auto& entry : fs::directory_iterator(name.parent_path())) {
        files += entry.path().filename().string().rfind(name.filename().string(), 0) == 0;
    }
    FUZZ_REQUIRE(files == chunk, "chunk files are not numbered without gaps");
    return image;
}

void CheckImage(const std::vector<uint8_t>& image, int64_t expectedSectors) {
    FUZZ_REQUIRE(image.size() % kSector == 0, "the image is not made of whole sectors");
    const int64_t sectors = static_cast<int64_t>(image.size() / kSector);
    FUZZ_REQUIRE(sectors == expectedSectors, "the image has " + std::to_string(sectors) +
                                                 " sectors, expected " +
                                                 std::to_string(expectedSectors));
    FUZZ_REQUIRE(sectors % kSectorsPerCdSector == 0,
                 "the image is not a whole number of CD sectors");
    FUZZ_REQUIRE(sectors >= kMinImageSectors, "the image is smaller than 1200 sectors");
    static const std::vector<uint8_t> kZeroTrailer(kTrailerSectors * kSector, 0);
    FUZZ_REQUIRE(std::memcmp(image.data() + image.size() - kZeroTrailer.size(), kZeroTrailer.data(),
                             kZeroTrailer.size()) == 0,
                 "the last 600 sectors are not all zero");
    uint8_t a = 0;
    uint8_t s = 0;
    ConfigSector::ComputeChecksum(image.data(), 254, a, s);
    FUZZ_REQUIRE(image[254] == a && image[255] == s, "the config sector checksum does not match");
    FUZZ_REQUIRE(std::memcmp(image.data() + 162, "BlackBox ", 9) == 0,
                 "the config sector lacks its signature");
}

// The image in memory read by corvane-inspect's checker, as one file or
// as the chunk files the writer would cut it into: verify must call it
// sound, and compare must find it equal to the list.
void InspectImage(const std::vector<uint8_t>& image, const Settings& settings) {
    std::vector<ImageReader::MemoryFile> files;
    const std::string name = "memory.img";
    if (!settings.split) {
        files.push_back({name, image.data(), image.size()});
    } else {
        const size_t chunkBytes = kSector * static_cast<size_t>(settings.sectorsPerChunk);
        for (size_t offset = 0; offset < image.size(); offset += chunkBytes) {
            files.push_back({rules::ChunkFileName(name, static_cast<int>(offset / chunkBytes)),
                             image.data() + offset, std::min(chunkBytes, image.size() - offset)});
        }
    }
    const uint64_t chunkSectors = static_cast<uint64_t>(settings.sectorsPerChunk);
    ImageReader verifyReader(name, settings.split, files);
    const int verify = inspect::Guarded(
        name, gNull, [&] { return inspect::Verify(verifyReader, name, chunkSectors, gNull); });
    FUZZ_REQUIRE(verify == 0, "corvane-inspect verify does not call the image sound (status " +
                                  std::to_string(verify) + ")");
    ImageReader compareReader(name, settings.split, files);
    const int compare = inspect::Guarded(name, gNull, [&] {
        return inspect::Compare(compareReader, settings.fileListName, chunkSectors, gNull, gNull);
    });
    FUZZ_REQUIRE(compare == 0, "corvane-inspect compare does not find the image equal to its "
                               "list (status " +
                                   std::to_string(compare) + ")");
}

// The program's image phase, writing files; the image is read back.
void BuildThroughFiles(std::vector<RCPtr<CDBlock>>& atrlist, int num_lists,
                       const Settings& settings, int64_t expectedSectors) {
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(gOutDir)) {
        fs::remove_all(entry.path(), ec);
    }
    int status = BuildImage(atrlist, num_lists, settings);
    FUZZ_REQUIRE(status == 0, "the run failed with status " + std::to_string(status));
    CheckImage(ReadImage(settings.imageName, settings.split, settings.sectorsPerChunk),
               expectedSectors);
    if (settings.layoutRequested) {
        FUZZ_REQUIRE(fs::file_size(settings.layoutFileName, ec) > 0 && !ec,
                     "the layout file is missing or empty");
    }
    for (const Input& input : gInputs) {
        FUZZ_REQUIRE(ReadBytes(input.path) == input.bytes,
                     "input " + input.path.string() + " was changed");
    }
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    SilenceStdout();
    gThroughFiles = std::getenv("BUILD_IMAGE_FUZZ_FILES") != nullptr;
    MakeImageSet();
    DeclareReach("build_image", gThroughFiles
                                    ? "built an image in files that was checked"
                                    : "built an image in memory that verify and compare passed");
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 2) {
        return 0;
    }
    Settings settings;
    settings.verbose = (data[0] & 1) != 0;
    settings.split = (data[0] & 2) != 0;
    settings.layoutRequested = (data[0] & 4) != 0;
    settings.layoutFullPaths = (data[0] & 8) != 0;
    settings.sectorsPerChunk = 64 * (1 + data[1] % 32);
    settings.fileListName = gListPath.string();
    settings.imageName = (gOutDir / "image.img").string();
    settings.layoutFileName = (gOutDir / "layout.txt").string();
    WriteBytes(gListPath, data + 2, size - 2);

    std::vector<RCPtr<CDBlock>> atrlist;
    int num_images = 0;
    int num_lists = 0;
    ReadFileList(settings.fileListName.c_str(), atrlist, num_images, num_lists);
    if (num_images == 0 || num_images > kMaxImages) {
        return 0;
    }
    int64_t dataSectors = 2 + (num_lists + 169) / 170 + 8 * static_cast<int64_t>(num_lists);
    for (const RCPtr<CDBlock>& block : atrlist) {
        dataSectors += block->GetSectorCount();
    }

    if (gThroughFiles) {
        BuildThroughFiles(atrlist, num_lists, settings, TotalSectors(dataSectors));
        CountReach();
        return 0;
    }
    const ImagePlan plan = PlanImage(atrlist, num_lists, settings);
    FUZZ_REQUIRE(plan.error.empty(), "corvane cannot plan the image: " + plan.error);
    // Kept from run to run: a fresh buffer for every image costs more than
    // the checks.
    static std::vector<uint8_t> image;
    image.clear();
    RCPtr<ImageWriter> writer(new ImageWriter(image));
    FUZZ_REQUIRE(WriteImage(plan, writer), "corvane did not end at the planned size");
    CheckImage(image, TotalSectors(dataSectors));
    InspectImage(image, settings);
    CountReach();
    return 0;
}
