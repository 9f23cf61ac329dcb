// SPDX-License-Identifier: MIT
// Every byte of the directory proven to matter, end to end: each byte of
// the directory sectors of an image built by corvane is changed, one at a
// time and twice (one bit, and to a value just past what its field allows),
// and verify and compare must both fail, but for the few bytes the format
// leaves free. The same image cut at every sector count, and lengthened by
// 1 to 511 bytes, is a reported problem each time, never an abort.

#include "TestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

using namespace testsupport;

namespace {

constexpr size_t kS = 512;

// The image: s.atr (3 sectors of 128 bytes, shown as 720, so its block is
// filled) alone in partition list 1, d.atr (27 sectors of 256 bytes, filled
// too) alone in partition list 2. Its sectors: 0 the config sector, 1 the
// info sector, 2 the list of partition lists, 3-10 and 11-18 the two
// partition lists, 19-379 the block of s.atr, 380-740 that of d.atr.
constexpr size_t kDirectorySectors = 19;
constexpr size_t kListSectors[] = {3, 11};
constexpr size_t kBlockStarts[] = {19, 380};
// A block holds a fill half sector, then the 720 Atari sectors shown, a
// half sector each: 360.5 sectors, so 361 sectors of the image.
constexpr size_t kBlockSectors = 361;
// The data end at sector 741; fill follows up to 900, the next multiple of
// 225 sectors (and of the 4 of a CD sector), then the 600 trailer sectors.
constexpr size_t kFillEnd = 900;
constexpr size_t kImageSectors = 1500;

struct BuiltImage {
    TempDir dir;
    std::vector<uint8_t> bytes;
    std::string listOutput;                      // what `list` prints for the whole image
    std::vector<std::vector<uint8_t>> extracted; // the two entries as ATR files

    BuiltImage() {
        AtrSpec sd;
        sd.sectors = 3;
        AtrSpec dd;
        dd.sectorSize = 256;
        dd.sectors = 27;
        MakeAtr(dir / "s.atr", sd);
        MakeAtr(dir / "d.atr", dd);
        WriteFile(dir / "list.txt", "s.atr\n--\nd.atr\n");
        RunResult r = RunCorvane({"list.txt", "out.img"}, dir.Path().string());
        EXPECT_EQ(r.status, 0) << r.out;
        bytes = ReadBytes(dir / "out.img");
        r = Inspect({"list", "out.img"});
        EXPECT_EQ(r.status, 0) << r.err;
        listOutput = r.out;
        for (const char* list : {"1", "2"}) {
            r = Inspect({"extract", "-f", "out.img", list, "1A", "x.atr"});
            EXPECT_EQ(r.status, 0) << r.err;
            extracted.push_back(ReadBytes(dir / "x.atr"));
        }
    }
    RunResult Inspect(const std::vector<std::string>& args) const {
        return RunInspect(args, dir.Path().string());
    }
};

// What a byte of the directory holds, by the format's rules.
enum class Field {
    kFixed,       // one value only: a fill byte, a signature, a number the layout fixes
    kName,        // a character of an entry name: 0x20-0x5F, then zero bytes up to 10
    kEntryNumber, // slot + 0x10, so at most 0x6F
    kFlags,       // 0x80 or 0xA0
    kLengthTop,   // byte 17 of an entry: length bits 16-17 in bits 0-1
    kFreeText,    // a character of the info text's second or third line
    kLastLength,  // bytes 15-16 of the last image's entry: the length's low 16 bits
    kChecksum,    // config bytes 254-255
};

struct DirectoryByte {
    Field field = Field::kFixed;
    // A name byte of an entry that no drive slot copies: there the name
    // may be any name within the character rule.
    bool freeName = false;
    size_t nameStart = 0; // image offset of the name's first byte
};

// The field of each byte of an 18-byte entry (or drive slot) at `start`.
DirectoryByte EntryByte(size_t offset, size_t start, bool freeName) {
    DirectoryByte b;
    const size_t i = offset - start;
    if (i < 10) {
        b.field = Field::kName;
        b.freeName = freeName;
        b.nameStart = start;
    } else if (i == 10) {
        b.field = Field::kEntryNumber;
    } else if (i == 11) {
        b.field = Field::kFlags;
    } else if (i == 17) {
        b.field = Field::kLengthTop;
    } else if ((i == 15 || i == 16) && freeName) {
        b.field = Field::kLastLength;
        b.nameStart = start;
    }
    return b;
}

// The info text's free lines: from byte 27, after the fixed first line
// "created with Corvane V0.13" and its 0x9B, to the third 0x9B.
DirectoryByte Classify(size_t offset, const std::vector<uint8_t>& image) {
    const size_t sector = offset / kS;
    const size_t at = offset % kS;
    if (sector == 0) {
        if (at < 162) {
            return EntryByte(offset, at / 18 * 18, false);
        }
        return {at == 254 || at == 255 ? Field::kChecksum : Field::kFixed};
    }
    if (sector == 1) {
        size_t ends = 0;
        for (size_t i = 0; i < at && i < 256; ++i) {
            ends += image[kS + i] == 0x9B;
        }
        const bool inText = at >= 27 && at < 256 && ends < 3 && image[offset] != 0x9B;
        return {inText ? Field::kFreeText : Field::kFixed};
    }
    for (size_t list = 0; list < 2; ++list) {
        const size_t first = kListSectors[list];
        if (sector < first || sector >= first + 8) {
            continue;
        }
        // Sectors 1-7 of a list hold 14 entry positions each at bytes
        // 0-251; the first two positions are fill, then slot 0 (used here).
        const size_t inList = sector - first;
        if (inList >= 1 && at < 252 && (inList - 1) * 14 + at / 18 == 2) {
            return EntryByte(offset, offset - at % 18, list == 1);
        }
    }
    return {};
}

// A name of 10 bytes within the rule: characters 0x20-0x5F, then zeros.
bool IsValidName(const uint8_t* name) {
    size_t i = 0;
    while (i < 10 && name[i] >= 0x20 && name[i] <= 0x5F) {
        ++i;
    }
    while (i < 10 && name[i] == 0) {
        ++i;
    }
    return i == 10;
}

// The value just past what the field allows.
uint8_t PastTheLimit(const DirectoryByte& b, uint8_t value) {
    switch (b.field) {
    case Field::kName:
        return 0x60;
    case Field::kEntryNumber:
        return 0x70;
    case Field::kFlags:
        return 0xA1;
    case Field::kLengthTop:
        return uint8_t(value | 0x04);
    case Field::kFreeText:
        return 0x7F;
    default:
        return uint8_t(value + 1);
    }
}

const char* FieldName(Field field) {
    switch (field) {
    case Field::kName:
        return "name";
    case Field::kEntryNumber:
        return "entry number";
    case Field::kFlags:
        return "flags";
    case Field::kLengthTop:
        return "length bits 16-17";
    case Field::kFreeText:
        return "info text";
    case Field::kChecksum:
        return "checksum";
    case Field::kLastLength:
        return "length of the last image";
    default:
        return "fixed";
    }
}

// How many jobs run side by side: each job has an image file of its own,
// and its runs are started together with those of the others.
constexpr size_t kAtOnce = 4;
// Under Wine every program start costs a hundred times a native one: there
// every 61st change and cut is made (the format is the same everywhere; the
// native runs make all of them). A sanitized program starts some ten times
// slower: there every 5th change is made, and every cut. Under qemu-user
// (the cross builds) a start costs some fifteen times a native one: every
// 13th change and every 7th cut (both prime, so that every field and every
// offset in a sector is still met).
#if defined(__has_feature)
#if __has_feature(address_sanitizer)
#define CORVANE_TEST_SANITIZED 1
#endif
#endif
#if defined(__SANITIZE_ADDRESS__)
#define CORVANE_TEST_SANITIZED 1
#endif
#if defined(_WIN32)
constexpr size_t kStride = 61;
constexpr size_t kChangeStride = kStride;
#elif defined(CORVANE_TESTS_EMULATED)
constexpr size_t kStride = 7;
constexpr size_t kChangeStride = 13;
#elif defined(CORVANE_TEST_SANITIZED)
constexpr size_t kStride = 1;
constexpr size_t kChangeStride = 5;
#else
constexpr size_t kStride = 1;
constexpr size_t kChangeStride = 1;
#endif

// Starts corvane-inspect with each argument list, all at once, in `cwd`,
// then waits for them in order.
std::vector<RunResult> RunTogether(const std::vector<std::vector<std::string>>& runs,
                                   const std::string& cwd) {
    std::vector<std::unique_ptr<RunningProgram>> started;
    for (const std::vector<std::string>& args : runs) {
        started.push_back(std::make_unique<RunningProgram>(CORVANE_INSPECT_BINARY, args, cwd));
    }
    std::vector<RunResult> results;
    for (const std::unique_ptr<RunningProgram>& run : started) {
        results.push_back(run->Wait());
    }
    return results;
}

std::string Numbered(const char* stem, size_t k, const char* extension) {
    return stem + std::to_string(k) + extension;
}

void WriteImage(const std::string& path, const std::vector<uint8_t>& bytes) {
    std::ofstream(path, std::ios::binary | std::ios::trunc)
        .write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
}

} // namespace

// Every byte of the config sector, the info sector, the list of partition
// lists and both partition lists, changed twice. The config sector's
// checksum is made right again after each change of its bytes 0-253, so
// that the rule about the changed byte itself must catch it. Free are, for
// verify, only the bytes where the format allows any value: an entry's
// name within its character rule (in partition list 2, which no drive slot
// copies) and the info text's free lines within printable ASCII; for
// compare, only those of the info text, since the list gives every name.
// One more range is free for verify: the last image's length may grow into
// the fill after its block as long as the image's size stays; only the
// list knows how long the image is.
TEST(DirectoryBytes, EveryChangeFailsVerifyAndCompareButWhereTheFormatAllowsIt) {
    BuiltImage built;
    const std::vector<uint8_t>& original = built.bytes;
    ASSERT_EQ(original.size(), kImageSectors * kS);
    // The anchors of the classification, by the format.
    ASSERT_EQ(std::string(original.begin() + kS, original.begin() + kS + 27),
              "created with Corvane V0.13\x9B");
    ASSERT_EQ(std::vector<uint8_t>(original.begin() + 2 * kS, original.begin() + 2 * kS + 6),
              Hex("03 00 00 0B 00 00"));
    // The changes, each with the sector it makes and the answers it must get.
    struct Change {
        size_t offset;
        uint8_t value;
        bool verifyPasses;
        bool comparePasses;
        std::vector<uint8_t> sector; // the changed sector (the checksum lies in sector 0)
    };
    std::vector<Change> changes;
    size_t freeChanges = 0;
    for (size_t offset = 0; offset < kDirectorySectors * kS; ++offset) {
        const DirectoryByte b = Classify(offset, original);
        const uint8_t old = original[offset];
        const uint8_t oneBit = uint8_t(old ^ (1u << (offset % 8)));
        const uint8_t past = PastTheLimit(b, old);
        for (uint8_t value : {oneBit, past}) {
            if (value == old || (value == past && past == oneBit)) {
                continue;
            }
            const size_t first = offset - offset % kS;
            std::vector<uint8_t> sector(original.begin() + first, original.begin() + first + kS);
            sector[offset % kS] = value;
            if (offset < 254) {
                const std::vector<uint8_t> sum =
                    ConfigChecksum(std::vector<uint8_t>(sector.begin(), sector.begin() + 254));
                sector[254] = sum[0];
                sector[255] = sum[1];
            }
            bool verifyPasses = false;
            if (b.field == Field::kName && b.freeName) {
                verifyPasses = IsValidName(sector.data() + b.nameStart % kS);
            } else if (b.field == Field::kFreeText) {
                verifyPasses = value >= 0x20 && value <= 0x7E;
            } else if (b.field == Field::kLastLength) {
                // The last block may grow into the fill after it: while it
                // ends by the fill's end the image keeps its size, and the
                // sectors it gains may hold anything, as data do.
                const uint8_t* entry = sector.data() + b.nameStart % kS;
                const size_t reported = size_t(entry[15] | entry[16] << 8) - 1;
                verifyPasses = reported >= 720 && kBlockStarts[1] + reported / 2 + 1 <= kFillEnd;
            }
            freeChanges += verifyPasses;
            changes.push_back({offset, value, verifyPasses,
                               verifyPasses && b.field == Field::kFreeText, std::move(sector)});
        }
    }
    if (kChangeStride > 1) {
        std::vector<Change> some;
        for (size_t i = 0; i < changes.size(); i += kChangeStride) {
            some.push_back(changes[i]);
        }
        changes.swap(some);
    }
    // A few changes at a time, each in an image file of its own.
    for (size_t k = 0; k < kAtOnce; ++k) {
        WriteImage(built.dir / Numbered("v", k, ".img"), original);
    }
    int wrong = 0;
    for (size_t next = 0; next < changes.size(); next += kAtOnce) {
        const size_t count = std::min(kAtOnce, changes.size() - next);
        std::vector<std::vector<std::string>> runs;
        for (size_t k = 0; k < count; ++k) {
            const Change& c = changes[next + k];
            const std::string name = Numbered("v", k, ".img");
            PatchFile(built.dir / name, c.offset - c.offset % kS, c.sector);
            runs.push_back({"verify", name});
            runs.push_back({"compare", "list.txt", name});
        }
        const std::vector<RunResult> results = RunTogether(runs, built.dir.Path().string());
        for (size_t k = 0; k < count; ++k) {
            const Change& c = changes[next + k];
            const RunResult& verify = results[2 * k];
            const RunResult& compare = results[2 * k + 1];
            const size_t first = c.offset - c.offset % kS;
            PatchFile(
                built.dir / Numbered("v", k, ".img"), first,
                std::vector<uint8_t>(original.begin() + first, original.begin() + first + kS));
            if (verify.status == (c.verifyPasses ? 0 : 1) &&
                compare.status == (c.comparePasses ? 0 : 1)) {
                continue;
            }
            if (++wrong <= 20) {
                char values[32];
                std::snprintf(values, sizeof values, "0x%02X -> 0x%02X", original[c.offset],
                              c.value);
                ADD_FAILURE() << "sector " << c.offset / kS << " byte " << c.offset % kS << " ("
                              << FieldName(Classify(c.offset, original).field) << "): " << values
                              << ": verify " << verify.status << ", compare " << compare.status
                              << " (expected " << !c.verifyPasses << ", " << !c.comparePasses
                              << ")\n"
                              << verify.out << verify.err << compare.err;
            }
        }
    }
    EXPECT_EQ(wrong, 0) << "changes with the wrong answer (the first 20 are shown)";
    // The free bytes were met: names of list 2 and both free lines.
    EXPECT_GT(freeChanges, 20u);
    for (size_t k = 0; k < kAtOnce; ++k) {
        EXPECT_EQ(ReadBytes(built.dir / Numbered("v", k, ".img")), original);
    }
}

// The image cut at every sector count from 0 to its end, and lengthened by
// 1 to 511 bytes: verify and compare report a problem (status 1), never an
// abort; list prints the whole table once the directory is there and
// nothing before; extract gives an entry exactly when its whole block is
// there.
TEST(DirectoryBytes, EveryCutAndEveryPartialSectorAddedIsAReportedProblem) {
    BuiltImage built;
    const std::string cwd = built.dir.Path().string();
    const size_t sectors = built.bytes.size() / kS;
    int wrong = 0;
    auto expect = [&wrong](bool ok, const std::string& what, const RunResult& r) {
        if (!ok && ++wrong <= 20) {
            ADD_FAILURE() << what << ": status " << r.status << "\n" << r.out << r.err;
        }
    };
    // The cuts from the end down, side by side in kAtOnce files: file k
    // takes every kAtOnce-th of them, so it is only ever cut shorter.
    for (size_t k = 0; k < kAtOnce; ++k) {
        WriteImage(built.dir / Numbered("c", k, ".img"), built.bytes);
    }
    constexpr size_t kRunsPerCut = 5;
    for (size_t first = 0; first < sectors; first += kAtOnce * kStride) {
        std::vector<std::vector<std::string>> runs;
        std::vector<size_t> cuts;
        for (size_t k = 0; k < kAtOnce && first + k * kStride < sectors; ++k) {
            const size_t cut = sectors - 1 - (first + k * kStride);
            const std::string name = Numbered("c", k, ".img");
            std::filesystem::resize_file(built.dir / name, cut * kS);
            cuts.push_back(cut);
            runs.push_back({"verify", name});
            runs.push_back({"compare", "list.txt", name});
            runs.push_back({"list", name});
            for (const char* list : {"1", "2"}) {
                const std::string output = Numbered("x", k, "-") + list + ".atr";
                std::filesystem::remove(built.dir / output);
                runs.push_back({"extract", "-f", name, list, "1A", output});
            }
        }
        const std::vector<RunResult> results = RunTogether(runs, cwd);
        for (size_t k = 0; k < cuts.size(); ++k) {
            const size_t cut = cuts[k];
            const RunResult* r = &results[kRunsPerCut * k];
            const std::string at = "cut to " + std::to_string(cut) + " sectors, ";
            expect(r[0].status == 1 && r[0].err.empty(), at + "verify", r[0]);
            expect(r[1].status == 1 && r[1].err.empty(), at + "compare", r[1]);
            expect(cut < kDirectorySectors ? r[2].status == 1 && r[2].out.empty()
                                           : r[2].status == 0 && r[2].out == built.listOutput,
                   at + "list", r[2]);
            for (size_t entry = 0; entry < 2; ++entry) {
                const std::string output =
                    built.dir / (Numbered("x", k, "-") + std::to_string(entry + 1) + ".atr");
                const bool whole =
                    cut >= kDirectorySectors && cut >= kBlockStarts[entry] + kBlockSectors;
                const RunResult& extract = r[3 + entry];
                expect(whole ? extract.status == 0 && ReadBytes(output) == built.extracted[entry]
                             : extract.status == 1 && !std::filesystem::exists(output),
                       at + "extract of list " + std::to_string(entry + 1), extract);
            }
        }
    }
    // 1 to 511 bytes added: file k holds k + 1 more, then kAtOnce more each
    // round.
    for (size_t k = 0; k < kAtOnce; ++k) {
        WriteImage(built.dir / Numbered("c", k, ".img"), built.bytes);
    }
    for (size_t round = 0; round * kAtOnce + 1 < kS; ++round) {
        std::vector<std::vector<std::string>> runs;
        std::vector<size_t> extras;
        for (size_t k = 0; k < kAtOnce && round * kAtOnce + k + 1 < kS; ++k) {
            const std::string name = Numbered("c", k, ".img");
            const size_t extra = round * kAtOnce + k + 1;
            std::ofstream(built.dir / name, std::ios::binary | std::ios::app)
                << std::string(round == 0 ? k + 1 : kAtOnce, 'x');
            if (extra % kStride != 0 && extra != 1) {
                continue;
            }
            extras.push_back(extra);
            runs.push_back({"verify", name});
            runs.push_back({"compare", "list.txt", name});
        }
        const std::vector<RunResult> results = RunTogether(runs, cwd);
        for (size_t i = 0; i < extras.size(); ++i) {
            const std::string at = std::to_string(extras[i]) + " bytes added, ";
            expect(results[2 * i].status == 1 && results[2 * i].err.empty(), at + "verify",
                   results[2 * i]);
            expect(results[2 * i + 1].status == 1 && results[2 * i + 1].err.empty(), at + "compare",
                   results[2 * i + 1]);
        }
    }
    EXPECT_EQ(wrong, 0) << "runs with the wrong answer (the first 20 are shown)";
}
