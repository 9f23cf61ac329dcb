// SPDX-License-Identifier: MIT
// Fuzz target: the fuzzer's bytes are an ATR file, checked and copied from
// memory. The verdict of AtrFile is compared with an independent reading of
// the header; every accepted image must then be written through an
// ImageWriter without an error, and the copy is checked half sector by half
// sector.

#include "FuzzSupport.h"

#include "FormatRules.h"

#include "blocks/AtrFile.h"
#include "core/ErrorObject.h"
#include "output/ImageWriter.h"

#include <algorithm>
#include <cstring>
#include <string>

using namespace fuzzsupport;
namespace rules = inspect::rules;

namespace {

// What the header and length of an ATR file say, worked out from first
// principles: the message of a rejection, or the sector counts.
struct Verdict {
    std::string error; // empty: accepted
    bool doubleDensity = false;
    uint64_t atrSectors = 0;   // N
    uint64_t blockSectors = 0; // image sectors the block occupies
    uint64_t reported = 0;     // sector count shown to the device
    uint64_t bytesNeeded = 0;  // file length that the copy reads
};

Verdict Judge(const uint8_t* data, size_t size) {
    Verdict v;
    if (size < 16) {
        v.error = "error reading ATR-Image";
        return v;
    }
    if (data[0] != 0x96 || data[1] != 0x02) {
        v.error = "not an ATR-Image";
        return v;
    }
    uint32_t sectorSize = data[4] | data[5] << 8;
    uint32_t paragraphs = static_cast<uint32_t>(data[2]) | static_cast<uint32_t>(data[3]) << 8 |
                          static_cast<uint32_t>(data[6]) << 16 |
                          static_cast<uint32_t>(data[7]) << 24;
    uint32_t bytes = paragraphs * 16u; // the top four bits drop out
    if (bytes < 384 || (sectorSize != 128 && sectorSize != 256)) {
        v.error = "illegal ATR image";
        return v;
    }
    if (sectorSize == 128) {
        v.atrSectors = bytes / 128;
        v.bytesNeeded = 16 + 128 * v.atrSectors;
    } else {
        v.doubleDensity = true;
        uint64_t full = bytes;
        if ((bytes & 0xFF) == 0x80) {
            full += 384;
        } else if ((bytes & 0xFF) != 0) {
            v.error = "illegal ATR image";
            return v;
        }
        v.atrSectors = full / 256;
        // Sectors 1 to 3 are stored in 128 bytes each, the others in 256.
        uint64_t boot = v.atrSectors < 3 ? v.atrSectors : 3;
        v.bytesNeeded = 16 + 128 * boot + 256 * (v.atrSectors - boot);
    }
    v.reported = v.atrSectors < 720 ? 720 : v.atrSectors;
    uint64_t halves = 1 + v.reported;
    v.blockSectors = (halves + 1) / 2;
    if (size < v.bytesNeeded) {
        v.error = "truncated ATR file";
    } else if (v.reported > AtrFile::kMaxReportedSectors) {
        v.error = "ATR image too large";
    }
    return v;
}

void CheckCopy(const std::vector<uint8_t>& image, const uint8_t* data, const Verdict& v) {
    const size_t half = ImageWriter::kHalfSectorSize;
    static const std::vector<uint8_t> kFillBytes(half, 0xFF);
    const uint8_t* const kFill = kFillBytes.data();
    FUZZ_REQUIRE(image.size() == v.blockSectors * ImageWriter::kSectorSize,
                 "image holds " + std::to_string(image.size()) + " bytes, expected " +
                     std::to_string(v.blockSectors) + " sectors");
    size_t offset = 16;
    for (size_t k = 0; k < image.size() / half; ++k) {
        const uint8_t* got = image.data() + k * half;
        size_t length = 0;
        if (k >= 1 && k <= v.atrSectors) {
            length = (v.doubleDensity && k >= 4) ? 256 : 128;
            FUZZ_REQUIRE(std::memcmp(got, data + offset, length) == 0,
                         "half sector " + std::to_string(k) + " does not hold Atari sector " +
                             std::to_string(k));
            offset += length;
        }
        FUZZ_REQUIRE(std::memcmp(got + length, kFill, half - length) == 0,
                     "fill bytes of half sector " + std::to_string(k) + " are not all 0xFF");
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    DeclareReach("atr", "were taken as images and copied");
    const Verdict v = Judge(data, size);
    // The inspector's statement of the rule (compare expects what corvane
    // takes) must agree with the writer's on every input.
    const rules::AtrVerdict inspector =
        rules::JudgeAtr(data, std::min(size, AtrFile::kHeaderSize), size);
    RCPtr<AtrFile> atr;
    try {
        atr = new AtrFile("input.atr", data, std::min(size, AtrFile::kHeaderSize),
                          static_cast<int64_t>(size));
    } catch (ErrorObject& error) {
        FUZZ_REQUIRE(v.error == error.GetMessage(),
                     std::string("rejected with \"") + error.GetMessage() + "\", expected \"" +
                         (v.error.empty() ? "accepted" : v.error) + "\"");
        FUZZ_REQUIRE(inspector.refusal == error.GetMessage(),
                     "the inspector's rule says \"" + inspector.refusal + "\"");
        return 0;
    }
    FUZZ_REQUIRE(v.error.empty(), "accepted, expected \"" + v.error + "\"");
    FUZZ_REQUIRE(inspector.refusal.empty() && inspector.doubleDensity == atr->IsDoubleDensity() &&
                     rules::ReportedSectors(inspector.sectors) == atr->GetNumberOfSectors() &&
                     rules::AtrBytesRead(inspector.doubleDensity, inspector.sectors) ==
                         uint64_t(atr->GetBytesRead()),
                 "the inspector's rule judges the image otherwise: \"" + inspector.refusal + "\"");
    FUZZ_REQUIRE(atr->IsDoubleDensity() == v.doubleDensity, "density differs");
    FUZZ_REQUIRE(atr->GetNumberOfSectors() == v.reported, "reported sector count differs");
    FUZZ_REQUIRE(atr->GetSectorCount() == v.blockSectors, "block sector count differs");

    // Every accepted image can be written: the copy reads the same bytes
    // from memory that WriteData reads from the file.
    static std::vector<uint8_t> image; // keeps its capacity between inputs
    image.clear();
    size_t offset = 0;
    auto read = [&](uint8_t* to, size_t count) {
        count = std::min(count, size - offset);
        std::memcpy(to, data + offset, count);
        offset += count;
        return count;
    };
    {
        RCPtr<ImageWriter> writer(new ImageWriter(image));
        std::string writeError;
        try {
            atr->CopyFrom(read, *writer);
            writer->Close();
        } catch (ErrorObject& error) {
            writeError = error.GetMessage();
        }
        FUZZ_REQUIRE(writeError.empty(), "an accepted image could not be copied: " + writeError);
        FUZZ_REQUIRE(writer->GetCurrentSector() == static_cast<int32_t>(v.blockSectors) &&
                         writer->IsAtSectorStart(),
                     "writer stands at the wrong position after the block");
    }
    FUZZ_REQUIRE(offset == v.bytesNeeded, "the copy read " + std::to_string(offset) +
                                              " bytes, expected " + std::to_string(v.bytesNeeded));
    CheckCopy(image, data, v);
    CountReach();
    return 0;
}
