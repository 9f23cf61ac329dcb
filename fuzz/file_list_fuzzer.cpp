// SPDX-License-Identifier: MIT
// Fuzz target: the fuzzer's bytes are a file list. The lines may name a small
// fixed set of valid and invalid images (and anything else); CheckListLines
// must produce exactly the blocks and counts that an independent reading of
// the lines predicts.
//
// The list is read from memory, by the same reader that reads a named file.
// The images stay real files, checked by the real AtrFile constructor, but
// each distinct line is checked (and predicted) once and then remembered:
// the images never change, and fuzz inputs repeat the same few names over
// and over, so the file system is not asked the same question again.

#include "FuzzSupport.h"

#include "blocks/AtrFile.h"
#include "blocks/Separator.h"
#include "core/ErrorObject.h"
#include "driver/corvane.h"

#include <algorithm>
#include <sstream>
#include <string>
#include <system_error>
#include <unordered_map>
#include <vector>

#if !defined(_WIN32)
#include <sys/stat.h>
#include <unistd.h>
#endif

using namespace fuzzsupport;

namespace {

std::vector<fs::path> gValidImages;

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

// What one image line gave the first time: the block AtrFile made, or the
// message it threw; and whether the line was predicted to name a valid image.
struct CheckedLine {
    RCPtr<CDBlock> block;
    std::string error;
    bool predictedValid = false;
};

// Bounded, so that a long session does not grow without end.
std::unordered_map<std::string, CheckedLine> gCheckedLines;
constexpr size_t kMaxCheckedLines = 100000;

const CheckedLine& Check(const std::string& line) {
    auto found = gCheckedLines.find(line);
    if (found != gCheckedLines.end()) {
        return found->second;
    }
    if (gCheckedLines.size() >= kMaxCheckedLines) {
        gCheckedLines.clear();
    }
    CheckedLine checked;
    try {
        checked.block = RCPtr<CDBlock>(new AtrFile(line.c_str()));
    } catch (ErrorObject& error) {
        checked.error = error.GetMessage();
    }
    checked.predictedValid = NamesValidImage(line);
    return gCheckedLines.emplace(line, checked).first->second;
}

RCPtr<CDBlock> OpenChecked(const std::string& line, std::string& error) {
    const CheckedLine& checked = Check(line);
    error = checked.error;
    return checked.block;
}

// One entry of the expected atrlist: true for an image, false for a break.
struct Expected {
    std::vector<bool> blocks;
    int images = 0;
    int lists = 0;
};

// The list as UTF-8, and for each of its lines whether it held a UTF-16
// unit that names no character. A list is UTF-16 when it begins with FF FE
// (little-endian) or FE FF (big-endian), or when a NUL byte stands among
// its first 1024 bytes before the first line feed (big-endian when the
// first one is at an even offset); otherwise it is taken as it is.
struct Utf8List {
    bool utf16 = false;
    std::string bytes;
    std::vector<bool> badLines;
};

Utf8List AsUtf8(const uint8_t* data, size_t size) {
    Utf8List out;
    int order = 0; // 0: bytes, 1: little-endian, 2: big-endian
    size_t pos = 0;
    if (size >= 2 && data[0] == 0xFF && data[1] == 0xFE) {
        order = 1, pos = 2;
    } else if (size >= 2 && data[0] == 0xFE && data[1] == 0xFF) {
        order = 2, pos = 2;
    } else {
        for (size_t i = 0; i < std::min<size_t>(size, 1024) && data[i] != '\n'; ++i) {
            if (data[i] == 0) {
                order = i % 2 == 0 ? 2 : 1;
                break;
            }
        }
    }
    out.utf16 = order != 0;
    if (order == 0) {
        out.bytes.assign(reinterpret_cast<const char*>(data), size);
        out.badLines.assign(std::count(data, data + size, '\n') + 1, false);
        return out;
    }
    // Code units, -1 for an odd last byte; then code points, -1 for a unit
    // that names none.
    std::vector<long> units;
    for (; pos + 1 < size; pos += 2) {
        units.push_back(order == 1 ? data[pos] | data[pos + 1] << 8
                                   : data[pos] << 8 | data[pos + 1]);
    }
    if (pos < size) {
        units.push_back(-1);
    }
    bool bad = false;
    for (size_t i = 0; i < units.size(); ++i) {
        long u = units[i];
        long code = u;
        if (u >= 0xD800 && u <= 0xDBFF && i + 1 < units.size() && units[i + 1] >= 0xDC00 &&
            units[i + 1] <= 0xDFFF) {
            code = 0x10000 + ((u - 0xD800) << 10) + (units[++i] - 0xDC00);
        } else if (u < 0 || (u >= 0xD800 && u <= 0xDFFF)) {
            code = 0xFFFD;
            bad = true;
        }
        std::string& b = out.bytes;
        if (code < 0x80) {
            b += char(code);
        } else if (code < 0x800) {
            b += char(0xC0 | code >> 6), b += char(0x80 | (code & 0x3F));
        } else if (code < 0x10000) {
            b += char(0xE0 | code >> 12), b += char(0x80 | (code >> 6 & 0x3F)),
                b += char(0x80 | (code & 0x3F));
        } else {
            b += char(0xF0 | code >> 18), b += char(0x80 | (code >> 12 & 0x3F)),
                b += char(0x80 | (code >> 6 & 0x3F)), b += char(0x80 | (code & 0x3F));
        }
        if (code == '\n') {
            out.badLines.push_back(bad);
            bad = false;
        }
    }
    out.badLines.push_back(bad);
    return out;
}

// A UTF-16 list is read as the UTF-8 it stands for. A UTF-8 byte-order mark
// at the very start of a list of bytes is dropped; lines end at a line
// feed; a NUL byte ends the text of its line; one carriage return at the end
// is dropped; a line of more than 258 characters, or one with a UTF-16 unit
// that names no character, that is not a break names no image.
Expected Predict(const uint8_t* rawData, size_t rawSize) {
    const Utf8List list = AsUtf8(rawData, rawSize);
    const uint8_t* data = reinterpret_cast<const uint8_t*>(list.bytes.data());
    const size_t size = list.bytes.size();
    Expected e;
    int inList = 0;
    size_t pos = 0;
    if (!list.utf16 && size >= 3 && data[0] == 0xEF && data[1] == 0xBB && data[2] == 0xBF) {
        pos = 3;
    }
    for (size_t lineNumber = 0; pos < size; ++lineNumber) {
        size_t end = pos;
        while (end < size && data[end] != '\n') {
            ++end;
        }
        std::string line(reinterpret_cast<const char*>(data + pos), end - pos);
        const bool bad = list.badLines[lineNumber];
        pos = end + 1; // past the line feed
        line.resize(std::min(line.size(), line.find('\0')));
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
        if (bad || line.size() > 258 || !Check(line).predictedValid) {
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
    DeclareReach("file_list", "took at least one image from the list");
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::istringstream list(std::string(reinterpret_cast<const char*>(data), size));
    std::vector<RCPtr<CDBlock>> atrlist;
    int num_images = -1;
    int num_lists = -1;
    CheckListLines(list, atrlist, num_images, num_lists, OpenChecked);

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
    if (num_images > 0) {
        CountReach();
    }
    return 0;
}
