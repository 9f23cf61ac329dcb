// SPDX-License-Identifier: MIT
// Fuzz target: the fuzzer's bytes are a file list. The lines may name a small
// fixed set of valid and invalid images (and anything else); ReadFileList
// must produce exactly the blocks and counts that an independent reading of
// the lines predicts.

#include "FuzzSupport.h"

#include "blocks/AtrFile.h"
#include "blocks/Separator.h"
#include "driver/corvane.h"

#include <string>
#include <system_error>
#include <vector>

#if !defined(_WIN32)
#include <sys/stat.h>
#include <unistd.h>
#endif

using namespace fuzzsupport;

namespace {

std::vector<fs::path> gValidImages;
fs::path gListPath;

// The images the lines can name: valid ones of both densities, and files
// that the reader must reject without blocking.
void MakeImageSet() {
    const fs::path& dir = ScratchDir("file-list-images");
    struct Image {
        const char* name;
        std::vector<uint8_t> bytes;
        bool valid;
    };
    const Image images[] = {
        {"a.atr", AtrImage(128, 3), true},
        {"b.atr", AtrImage(256, 4), true},
        {"c.atr", AtrImage(256, 3, 3 * 256), true},
        {"bad.atr", AtrImage(128, 3, -1, 0, 0x97), false},
        {"short.atr", AtrImage(128, 3, -1, -1), false},
        {"odd.atr", AtrImage(512, 3), false},
        {"tiny.atr", std::vector<uint8_t>(15, 0x96), false},
        {"empty.atr", {}, false},
    };
    for (const Image& image : images) {
        WriteBytes(dir / image.name, image.bytes.data(), image.bytes.size());
        if (image.valid) {
            gValidImages.push_back(dir / image.name);
        }
    }
    fs::create_directory(dir / "dir.atr");
#if !defined(_WIN32)
    FUZZ_REQUIRE(mkfifo((dir / "fifo.atr").c_str(), 0600) == 0, "cannot make a FIFO");
#endif
    fs::current_path(dir);
    gListPath = ScratchDir("file-list") / "list.txt";
}

// Whether the reader must accept the line as an image: it leads to one of
// the valid images, by whatever path.
bool NamesValidImage(const std::string& line) {
    std::error_code ec;
    if (!fs::is_regular_file(fs::status(line, ec))) {
        return false;
    }
    for (const fs::path& image : gValidImages) {
        if (fs::equivalent(line, image, ec)) {
            return true;
        }
    }
    return false;
}

// One entry of the expected atrlist: true for an image, false for a break.
struct Expected {
    std::vector<bool> blocks;
    int images = 0;
    int lists = 0;
};

// Lines end at a line feed; a NUL byte ends the text of its line; only the
// first 258 characters count; one carriage return at the end is dropped.
Expected Predict(const uint8_t* data, size_t size) {
    Expected e;
    int inList = 0;
    size_t pos = 0;
    while (pos < size) {
        std::string line;
        bool ended = false;
        for (; pos < size && data[pos] != '\n'; ++pos) {
            if (data[pos] == 0) {
                ended = true;
            }
            if (!ended && line.size() < 258) {
                line.push_back(static_cast<char>(data[pos]));
            }
        }
        ++pos; // the line feed
        if (!line.empty() && line.back() == '\r') {
            line.pop_back();
        }
        if (line.empty()) {
            continue;
        }
        if (line.size() >= 2 && line[0] == '-' && line[1] == '-') {
            e.blocks.push_back(false);
            if (inList > 0) {
                ++e.lists;
                inList = 0;
            }
            continue;
        }
        if (!NamesValidImage(line)) {
            continue;
        }
        e.blocks.push_back(true);
        ++e.images;
        if (++inList == 96) {
            ++e.lists;
            inList = 0;
        }
    }
    if (inList > 0) {
        ++e.lists;
    }
    return e;
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    SilenceStdout();
    MakeImageSet();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    WriteBytes(gListPath, data, size);
    std::vector<RCPtr<CDBlock>> atrlist;
    int num_images = -1;
    int num_lists = -1;
    bool failed = ReadFileList(gListPath.string().c_str(), atrlist, num_images, num_lists);
    FUZZ_REQUIRE(!failed, "the file list could not be opened");

    const Expected e = Predict(data, size);
    FUZZ_REQUIRE(num_images == e.images, "num_images is " + std::to_string(num_images) +
                                             ", expected " + std::to_string(e.images));
    FUZZ_REQUIRE(num_lists == e.lists, "num_lists is " + std::to_string(num_lists) + ", expected " +
                                           std::to_string(e.lists));
    FUZZ_REQUIRE(atrlist.size() == e.blocks.size(),
                 "atrlist has " + std::to_string(atrlist.size()) + " entries, expected " +
                     std::to_string(e.blocks.size()));
    for (size_t i = 0; i < atrlist.size(); ++i) {
        FUZZ_REQUIRE(atrlist[i].IsNotNull(), "null entry in atrlist");
        FUZZ_REQUIRE(atrlist[i]->IsAtrFile() == e.blocks[i] &&
                         atrlist[i]->IsSeparator() != e.blocks[i],
                     "entry " + std::to_string(i) + " has the wrong kind");
        if (!e.blocks[i]) {
            FUZZ_REQUIRE(atrlist[i].Get() == Separator::GetInstance().Get(),
                         "a break is not the shared separator");
        }
    }
    return 0;
}
