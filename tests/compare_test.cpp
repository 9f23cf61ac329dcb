// SPDX-License-Identifier: MIT
// corvane-inspect compare FILELIST IMAGE, end to end: images built by corvane
// from ATR files in a scratch directory, then changed in the image, in the
// ATR files or in the list, and the report and exit status read back.

#include "TestSupport.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#if !defined(_WIN32)
#include <sys/stat.h>
#endif

using namespace testsupport;

namespace {

constexpr uint64_t kS = 512;

AtrSpec Spec(uint16_t sectorSize, uint32_t sectors, uint8_t seed) {
    AtrSpec spec;
    spec.sectorSize = sectorSize;
    spec.sectors = sectors;
    spec.seed = seed;
    return spec;
}

// sd.atr (720 sectors of 128 bytes), ed.atr (1040 of 128), dd.atr (720 of
// 256), a.atr and b.atr (720 of 128, different data), small.atr (3 of 128),
// ddsmall.atr (27 of 256), dd2.atr (a header of 2 sectors of 256 bytes, 512
// bytes, in a file of 200 bytes: shorter than the two sectors corvane reads)
// and bad.atr, which is no ATR image.
struct Images {
    TempDir dir;
    AtrSpec sd = Spec(128, 720, 1);
    AtrSpec ed = Spec(128, 1040, 2);
    AtrSpec dd = Spec(256, 720, 3);
    AtrSpec a = Spec(128, 720, 4);
    AtrSpec b = Spec(128, 720, 5);
    AtrSpec small = Spec(128, 3, 6);
    AtrSpec ddSmall = Spec(256, 27, 7);

    Images() {
        MakeAtr(dir / "sd.atr", sd);
        MakeAtr(dir / "ed.atr", ed);
        MakeAtr(dir / "dd.atr", dd);
        MakeAtr(dir / "a.atr", a);
        MakeAtr(dir / "b.atr", b);
        MakeAtr(dir / "small.atr", small);
        MakeAtr(dir / "ddsmall.atr", ddSmall);
        AtrSpec dd2 = Spec(256, 2, 8);
        dd2.paragraphs = 512 / 16;
        dd2.lengthDelta = 200 - 16 - 256;
        MakeAtr(dir / "dd2.atr", dd2);
        WriteFile(dir / "bad.atr", "not an ATR image at all");
    }

    // Builds out.img from `list` with corvane.
    void Build(const std::string& list) {
        WriteFile(dir / "built.txt", list);
        ASSERT_EQ(RunCorvane({"built.txt", "out.img"}, dir.Path().string()).status, 0);
    }

    RunResult Compare(const std::string& list, const std::string& image = "out.img") {
        WriteFile(dir / "list.txt", list);
        return RunInspect({"compare", "list.txt", image}, dir.Path().string());
    }
};

std::string Hex2(uint8_t value) {
    char text[8];
    std::snprintf(text, sizeof text, "0x%02X", value);
    return text;
}

const char kLeftOut[] = "left out, as corvane leaves it out: bad.atr : not an ATR-Image";

// Some line of the output begins with `text`.
void ExpectLineHas(const RunResult& r, const std::string& text) {
    for (const std::string& line : r.Lines()) {
        if (line.rfind(text, 0) == 0) {
            return;
        }
    }
    ADD_FAILURE() << "no line begins with \"" << text << "\" in:\n" << r.out;
}

} // namespace

// Every image in its place with every sector equal; a line corvane leaves out
// is named, does not count against the image and is counted in the summary.
TEST(Compare, ImageBuiltFromTheListMatches) {
    const std::string tooLong(259, 'x');
    struct Case {
        const char* what;
        std::string list;
        std::vector<std::string> lines;
    };
    const Case cases[] = {
        {"images left out, breaks, a CR LF line end",
         "sd.atr\ned.atr\nbad.atr\ndd.atr\n--\n" + tooLong + "\nsmall.atr\r\nsd.atr",
         {kLeftOut,
          "left out, as corvane leaves it out: " + tooLong.substr(0, 258) +
              " : line longer than 258 characters",
          "out.img matches list.txt: sound, 5 images in 2 partition lists, every entry and "
          "sector equal; 2 lines of the list left out, as corvane leaves them out"}},
        // 256-byte sectors: two sectors need 272 bytes, what corvane reads.
        {"a double-density file shorter than its two sectors",
         "sd.atr\ndd2.atr\n",
         {"left out, as corvane leaves it out: dd2.atr : truncated ATR file",
          "out.img matches list.txt: sound, 1 image in 1 partition list, every entry and "
          "sector equal; 1 line of the list left out, as corvane leaves it out"}},
        {"a z in a name, breaks first and last, a file named .atr",
         "--\nzork z.atr\n--\n.atr\n--\n",
         {"out.img matches list.txt: sound, 2 images in 2 partition lists, every entry and "
          "sector equal"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Images images;
        fs::copy_file(images.dir / "sd.atr", images.dir / "zork z.atr");
        fs::copy_file(images.dir / "small.atr", images.dir / ".atr");
        images.Build(c.list);
        RunResult r = images.Compare(c.list);
        EXPECT_EQ(r.status, 0) << r.out << r.err;
        EXPECT_EQ(r.Lines(), c.lines);
        EXPECT_EQ(r.err, "");
    }
}

// compare runs the whole check of verify first, in its words: it never calls
// an image a match that verify rejects, whatever its entries and data are.
// The image: sd.atr at sector 11, small.atr (3 sectors, shown as 720) at
// 372, ddsmall.atr (27 sectors) at 733; data end at 1094, fill to 1128,
// trailer 1128-1727.
TEST(Compare, ImpliesVerify) {
    struct Case {
        const char* what;
        uint64_t offset;
        std::vector<uint8_t> bytes; // empty: the image is cut at `offset`
    };
    const Case cases[] = {
        {"cut", 1000 * kS, {}},
        {"config checksum zeroed", 254, {0x00, 0x00}},
        {"a drive slot's name", 0, {'X'}},
        {"an entry number", 4 * kS + 36 + 18 + 10, {0x15}},
        {"bit 7 of the length", 4 * kS + 36 + 17, {0x80}},
        {"upper 128 bytes of a single-density sector", 11 * kS + 256 + 128,
         std::vector<uint8_t>(128, 0x00)},
        {"a fill sector", 1100 * kS + 7, {0x00}},
        {"a trailer sector", 1727 * kS + 511, {0x01}},
        {"not a multiple of 4 sectors", 1727 * kS, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Images images;
        const std::string list = "sd.atr\nsmall.atr\nddsmall.atr\n";
        images.Build(list);
        if (c.bytes.empty()) {
            fs::resize_file(images.dir / "out.img", c.offset);
        } else {
            PatchFile(images.dir / "out.img", c.offset, c.bytes);
        }
        RunResult verify = RunInspect({"verify", "out.img"}, images.dir.Path().string());
        ASSERT_EQ(verify.status, 1) << verify.out;
        std::vector<std::string> problems = verify.Lines();
        const std::string summary = problems.back();
        problems.pop_back();
        RunResult r = images.Compare(list);
        EXPECT_EQ(r.status, 1) << r.out << r.err;
        const std::vector<std::string> lines = r.Lines();
        if (lines.size() < problems.size() + 1) {
            ADD_FAILURE() << "verify's problems are not all there:\n" << r.out;
            continue;
        }
        EXPECT_EQ(std::vector<std::string>(lines.begin(), lines.begin() + problems.size()),
                  problems);
        const std::string count = summary.substr(summary.find(": ") + 2);
        EXPECT_EQ(lines.back().rfind("out.img does not match list.txt: " +
                                         count.substr(0, count.find(" found")) + " found, ",
                                     0),
                  0u)
            << r.out;
    }
}

// Sectors past a short image's own, up to the 720 the device is shown, are
// fill (0xFF); verify cannot tell them from data, but compare knows from the
// list where the file's sectors end.
TEST(Compare, FillOfShortImagesIsChecked) {
    struct Case {
        const char* what;
        uint64_t offset;
        std::string line;
    };
    const Case cases[] = {
        {"single density, sector 100", 372 * kS + 256 * 100,
         "entry 1B of partition list 1 (small.atr): Atari sector 100 (fill after the ATR's 3 "
         "sectors) differs first, at byte 0 (image sector 422): expected 0xFF, the image 0x48; 1 "
         "of 720 sectors differ"},
        {"single density, sector 4", 372 * kS + 256 * 4 + 100,
         "entry 1B of partition list 1 (small.atr): Atari sector 4 (fill after the ATR's 3 "
         "sectors) differs first, at byte 100 (image sector 374): expected 0xFF, the image 0x48; "
         "1 of 720 sectors differ"},
        {"double density, sector 28", 733 * kS + 256 * 28,
         "entry 1C of partition list 1 (ddsmall.atr): Atari sector 28 (fill after the ATR's 27 "
         "sectors) differs first, at byte 0 (image sector 747): expected 0xFF, the image 0x48; 1 "
         "of 720 sectors differ"},
        {"double density, sector 720, last byte", 733 * kS + 256 * 720 + 251,
         "entry 1C of partition list 1 (ddsmall.atr): Atari sector 720 (fill after the ATR's 27 "
         "sectors) differs first, at byte 251 (image sector 1093): expected 0xFF, the image "
         "0x48; 1 of 720 sectors differ"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Images images;
        const std::string list = "sd.atr\nsmall.atr\nddsmall.atr\n";
        images.Build(list);
        PatchFile(images.dir / "out.img", c.offset, {'H', 'E', 'L', 'L', 'O'});
        EXPECT_EQ(RunInspect({"verify", "out.img"}, images.dir.Path().string()).status, 0);
        RunResult r = images.Compare(list);
        EXPECT_EQ(r.status, 1) << r.out << r.err;
        EXPECT_EQ(r.Lines(),
                  (std::vector<std::string>{c.line, "out.img does not match list.txt: 1 "
                                                    "differing, 0 missing and 0 extra entries"}));
    }
}

// Every differing sector is counted, wherever it lies: next to another, on
// both sides of the 512 sectors compared at a time, at the very last; among
// the 256-byte sectors of double density, which lie in the image as they
// lie in the ATR, and in the fill after a short image. Atari sector k lies
// 256 k bytes into its block: dd.atr's at sector 893 (behind sd.atr and
// ed.atr), ddsmall.atr's (27 sectors) at 733 (behind sd.atr and small.atr).
TEST(Compare, EveryDifferingSectorIsCounted) {
    struct Case {
        const char* what;
        std::string list;
        uint64_t start;
        std::vector<uint32_t> sectors;
        std::string first; // the report's first difference, up to its count
    };
    const Images atrs;
    const uint8_t dd4 = AtrSectorData(atrs.dd, 4)[0];
    const Case cases[] = {
        {"double density",
         "sd.atr\ned.atr\ndd.atr\n",
         893,
         {4, 5, 300, 512, 513, 720},
         "entry 1C of partition list 1 (dd.atr): Atari sector 4 differs first, at byte 0 (image "
         "sector 895): the ATR holds " +
             Hex2(dd4) + ", the image " + Hex2(dd4 ^ 0x5A)},
        {"fill after a short image",
         "sd.atr\nsmall.atr\nddsmall.atr\n",
         733,
         {28, 29, 400, 512, 513, 720},
         "entry 1C of partition list 1 (ddsmall.atr): Atari sector 28 (fill after the ATR's 27 "
         "sectors) differs first, at byte 0 (image sector 747): expected 0xFF, the image 0xA5"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Images images;
        images.Build(c.list);
        const std::vector<uint8_t> built = ReadBytes(images.dir / "out.img");
        for (uint32_t k : c.sectors) {
            const uint64_t at = c.start * kS + 256 * uint64_t(k);
            PatchFile(images.dir / "out.img", at, {uint8_t(built.at(at) ^ 0x5A)});
        }
        RunResult r = images.Compare(c.list);
        EXPECT_EQ(r.status, 1) << r.out << r.err;
        EXPECT_EQ(r.Lines(),
                  (std::vector<std::string>{c.first + "; 6 of 720 sectors differ",
                                            "out.img does not match list.txt: 1 differing, 0 "
                                            "missing and 0 extra entries"}));
    }
}

// Each field of an entry is compared with what the list gives for it, and
// named; the changes keep the image sound where verify cannot see them
// (the config sector's checksum and drive slots are fixed up for entry 1A).
TEST(Compare, EveryFieldOfAnEntryIsCompared) {
    struct Case {
        const char* what;
        uint64_t field; // byte of entry 1B in its 18 bytes
        std::vector<uint8_t> bytes;
        std::string finding;
        std::string second = "small.atr"; // the image in entry 1B
    };
    const Case cases[] = {
        {"the tenth name character",
         9,
         {'Q'},
         "name: expected \"SMALL\", found \"SMALL\\x00\\x00\\x00\\x00Q\""},
        {"density flags",
         11,
         {0xA0},
         "density: expected 0x80 (128-byte sectors), found 0xA0 (256-byte sectors)"},
        {"density flags of a double-density image",
         11,
         {0x80},
         "density: expected 0xA0 (256-byte sectors), found 0x80 (128-byte sectors)",
         "ddsmall.atr"},
        {"density flags that name no density",
         11,
         {0x90},
         "density: expected 0x80 (128-byte "
         "sectors), found 0x90"},
        {"length", 15, {0xD2}, "length: expected 720 sectors, found 721"},
        {"start sector", 12, {0x75, 0x01}, "start sector: expected 372, found 373"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Images images;
        const std::string list = "sd.atr\n" + c.second + "\n";
        images.Build(list);
        PatchFile(images.dir / "out.img", 4 * kS + 36 + 18 + c.field, c.bytes);
        RunResult r = images.Compare(list);
        EXPECT_EQ(r.status, 1) << r.out << r.err;
        ExpectLineHas(r, "entry 1B of partition list 1 (" + c.second + "): " + c.finding);
        EXPECT_EQ(r.Lines().back().rfind("out.img does not match list.txt: ", 0), 0u) << r.out;
    }
}

// One changed data byte, which verify cannot see (the format holds no
// checksum of the data), is reported with its Atari sector, the byte in it
// and the image sector. The images start at sectors 11 (sd), 372 (ed) and
// 893 (dd); Atari sector k lies 256 k bytes into its block.
TEST(Compare, OneChangedDataByteIsFound) {
    struct Case {
        const char* name;
        std::string entry;
        const AtrSpec Images::*spec;
        uint64_t start;
        uint32_t sector;
        size_t byte;
        uint64_t imageSector;
        const char* sectors;
    };
    const Case cases[] = {
        {"single density", "1A of partition list 1 (sd.atr)", &Images::sd, 11, 1, 5, 11,
         "720 sectors"},
        {"enhanced density, last sector", "1B of partition list 1 (ed.atr)", &Images::ed, 372, 1040,
         127, 892, "1040 sectors"},
        {"double density, boot sector", "1C of partition list 1 (dd.atr)", &Images::dd, 893, 2, 0,
         894, "720 sectors"},
        {"double density, upper half of a 256-byte sector", "1C of partition list 1 (dd.atr)",
         &Images::dd, 893, 4, 200, 895, "720 sectors"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Images images;
        const std::string list = "sd.atr\ned.atr\ndd.atr\n";
        images.Build(list);
        const uint8_t original = AtrSectorData(images.*c.spec, c.sector)[c.byte];
        const uint8_t changed = original ^ 0x5A;
        PatchFile(images.dir / "out.img", c.start * kS + 256 * c.sector + c.byte, {changed});
        EXPECT_EQ(RunInspect({"verify", "out.img"}, images.dir.Path().string()).status, 0);

        RunResult r = images.Compare(list);
        EXPECT_EQ(r.status, 1) << r.out << r.err;
        EXPECT_EQ(r.Lines(),
                  (std::vector<std::string>{
                      "entry " + c.entry + ": Atari sector " + std::to_string(c.sector) +
                          " differs first, at byte " + std::to_string(c.byte) + " (image sector " +
                          std::to_string(c.imageSector) + "): the ATR holds " + Hex2(original) +
                          ", the image " + Hex2(changed) + "; 1 of " + c.sectors + " differ",
                      "out.img does not match list.txt: 1 differing, 0 missing and 0 extra "
                      "entries"}));
    }
}

TEST(Compare, SwappedEntriesAreReportedByNameAndData) {
    Images images;
    images.Build("a.atr\nb.atr\n");
    RunResult r = images.Compare("b.atr\na.atr\n");
    EXPECT_EQ(r.status, 1) << r.out << r.err;
    const uint8_t a = AtrSectorData(images.a, 1)[0];
    const uint8_t b = AtrSectorData(images.b, 1)[0];
    EXPECT_EQ(r.Lines(),
              (std::vector<std::string>{
                  "entry 1A of partition list 1 (b.atr): name: expected \"B\", found \"A\"; Atari "
                  "sector 1 differs first, at byte 0 (image sector 11): the ATR holds " +
                      Hex2(b) + ", the image " + Hex2(a) + "; 720 of 720 sectors differ",
                  "entry 1B of partition list 1 (a.atr): name: expected \"A\", found \"B\"; Atari "
                  "sector 1 differs first, at byte 0 (image sector 372): the ATR holds " +
                      Hex2(a) + ", the image " + Hex2(b) + "; 720 of 720 sectors differ",
                  "out.img does not match list.txt: 2 differing, 0 missing and 0 extra entries"}));
}

TEST(Compare, AtrChangedAfterTheImageWasBuilt) {
    Images images;
    images.Build("a.atr\nb.atr\n");
    // Atari sector 7 of b.atr, byte 3: 16 header bytes and six sectors before it.
    const uint8_t original = AtrSectorData(images.b, 7)[3];
    PatchFile(images.dir / "b.atr", 16 + 6 * 128 + 3, {uint8_t(~original)});
    RunResult r = images.Compare("a.atr\nb.atr\n");
    EXPECT_EQ(r.status, 1) << r.out << r.err;
    EXPECT_EQ(r.Lines(),
              (std::vector<std::string>{
                  "entry 1B of partition list 1 (b.atr): Atari sector 7 differs first, at byte 3 "
                  "(image sector 375): the ATR holds " +
                      Hex2(uint8_t(~original)) + ", the image " + Hex2(original) +
                      "; 1 of 720 sectors differ",
                  "out.img does not match list.txt: 1 differing, 0 missing and 0 extra entries"}));
}

// The image holds a.atr and b.atr in one partition list, or (built) as the
// case says.
TEST(Compare, ImagesMissingFromTheImageOrExtraInIt) {
    struct Case {
        const char* name;
        std::string list;
        std::vector<std::string> lines;
        std::string built = "a.atr\nb.atr\n";
    };
    const Case cases[] = {
        {"one more image in the list",
         "a.atr\nb.atr\nsmall.atr\n",
         {"entry 1C of partition list 1 (small.atr): missing: the slot is empty in the image",
          "out.img does not match list.txt: 0 differing, 1 missing and 0 extra entries"}},
        {"one fewer image in the list",
         "a.atr\n",
         {"entry 1B of partition list 1: extra: \"B\", 720 sectors at sector 372, not in the "
          "file list",
          "out.img does not match list.txt: 0 differing, 0 missing and 1 extra entries"}},
        // A second partition list moves the data by one list (8 sectors).
        {"a partition list more in the list",
         "a.atr\n--\nb.atr\n",
         {"partition lists: the file list gives 2 lists, the image has 1",
          "entry 1A of partition list 1 (a.atr): start sector: expected 19, found 11",
          "entry 1B of partition list 1: extra: \"B\", 720 sectors at sector 372, not in the "
          "file list",
          "entry 1A of partition list 2 (b.atr): missing: the image has only 1 partition list",
          "out.img does not match list.txt: 1 differing, 1 missing and 1 extra entries"}},
        // The other way round: the image's data begin at 19, the list's at 11.
        {"a partition list more in the image",
         "a.atr\nb.atr\n",
         {"partition lists: the file list gives 1 list, the image has 2",
          "entry 1A of partition list 1 (a.atr): start sector: expected 11, found 19",
          "entry 1B of partition list 1 (b.atr): missing: the slot is empty in the image",
          "entry 1A of partition list 2: extra: \"B\", 720 sectors at sector 380, not in the "
          "file list",
          "out.img does not match list.txt: 1 differing, 1 missing and 1 extra entries"},
         "a.atr\n--\nb.atr\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Images images;
        images.Build(c.built);
        RunResult r = images.Compare(c.list);
        EXPECT_EQ(r.status, 1) << r.out << r.err;
        EXPECT_EQ(r.Lines(), c.lines);
    }
}

TEST(Compare, UsageErrorsAndUnreadableFiles) {
    Images images;
    images.Build("a.atr\n");
    WriteFile(images.dir / "list.txt", "a.atr\n");
    struct Case {
        std::vector<std::string> args;
        int status;
        std::string err;
    };
    const Case cases[] = {
        {{"compare", "list.txt"}, 2, "corvane-inspect: compare takes FILELIST IMAGE\n"},
        {{"compare", "nolist.txt", "out.img"},
         2,
         "corvane-inspect: nolist.txt: cannot open the file list\n"},
        {{"compare", "list.txt", "noimage.img"},
         2,
         "corvane-inspect: noimage.img: no such file, and no chunk file noimage.img.000\n"},
        // A folder opens as a file on some systems, and then fails to read.
        {{"compare", ".", "out.img"}, 2, "corvane-inspect: .: cannot open the file list\n"},
#if defined(__linux__)
        // A file that opens, and whose every read fails.
        {{"compare", "/proc/self/mem", "out.img"},
         2,
         "corvane-inspect: /proc/self/mem: error reading the file list\n"},
#endif
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args.back());
        RunResult r = RunInspect(c.args, images.dir.Path().string());
        EXPECT_EQ(r.status, c.status) << r.out << r.err;
        EXPECT_EQ(r.err.substr(0, c.err.size()), c.err);
    }
}

namespace {

// The summary of a compare that matches.
std::string Matches(const std::string& list, int images, int lists) {
    return "out.img matches " + list + ": sound, " + std::to_string(images) +
           (images == 1 ? " image" : " images") + " in " + std::to_string(lists) +
           (lists == 1 ? " partition list" : " partition lists") + ", every entry and sector equal";
}

} // namespace

// A limit of open files too low to keep even one ATR open ends compare with
// one line and status 2, as any file it cannot read does; never an abort.
TEST(Compare, ALimitOfOpenFilesTooLowToRunIsOneLine) {
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "a sanitized program's runtime needs descriptors of its own";
#elif defined(_WIN32)
    GTEST_SKIP() << "the limit is set with ulimit, and Windows keeps no files open";
#elif defined(CORVANE_TESTS_EMULATED)
    GTEST_SKIP() << "under qemu-user the emulator's own descriptors count against the limit";
#else
    Images images;
    images.Build("a.atr\nb.atr\n");
    WriteFile(images.dir / "list.txt", "a.atr\nb.atr\n");
    // The standard streams, the list and the image leave no descriptor for
    // an ATR below a limit of 5.
    RunResult r = RunCommand("bash -c " + ShellQuote("exec 3<&- 4<&- 5<&- 6<&- 7<&- 8<&- 9<&-; "
                                                     "ulimit -n 5 && exec " +
                                                     ShellQuote(CORVANE_INSPECT_BINARY) +
                                                     " compare list.txt out.img"),
                             images.dir.Path().string());
    EXPECT_EQ(r.status, 2) << r.out << r.err;
    EXPECT_EQ(r.err, "corvane-inspect: error opening a.atr: too many open files; the limit of "
                     "open files is too low to run (ulimit -n)\n");
    EXPECT_EQ(r.out, "");
#endif
}

// A list that is a pipe or a FIFO is read as corvane reads it. A FIFO that
// the list names as an image is refused without being opened, as corvane
// refuses it: were it opened, the header waiting in it would be read.
TEST(Compare, ListsAndImagesThatAreNoRegularFiles) {
#if !defined(_WIN32)
    Images images;
    HarmlessFifo fifo(images.dir / "fifo.atr");
    ASSERT_TRUE(fifo.Ready());
    images.Build("a.atr\nfifo.atr\nb.atr\n");
    WriteFile(images.dir / "list.txt", "a.atr\nfifo.atr\nb.atr\n");
    ASSERT_EQ(mkfifo((images.dir / "list.fifo").c_str(), 0600), 0);
    const std::string compare = ShellQuote(CORVANE_INSPECT_BINARY) + " compare ";
    struct Case {
        const char* what;
        std::string command;
        std::string list; // as the summary names it
    };
    const Case cases[] = {
        {"a regular file", compare + "list.txt out.img", "list.txt"},
        {"a pipe, named by a path", "cat list.txt | " + compare + "/dev/stdin out.img",
         "/dev/stdin"},
        // The writer blocks until compare opens the FIFO; when compare never
        // does, opening it after the run lets the writer end.
        {"a FIFO",
         "( cat list.txt > list.fifo & " + compare +
             "list.fifo out.img; s=$?; exec 3<>list.fifo; wait; exit $s )",
         "list.fifo"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        fifo.Refill();
        RunResult r = RunCommand(c.command, images.dir.Path().string());
        EXPECT_EQ(r.status, 0) << r.out << r.err;
        EXPECT_EQ(r.Lines(),
                  (std::vector<std::string>{
                      "left out, as corvane leaves it out: fifo.atr : error opening fifo.atr",
                      Matches(c.list, 2, 1) +
                          "; 1 line of the list left out, as corvane leaves it out"}));
        EXPECT_EQ(r.err, "");
    }
#else
    GTEST_SKIP() << "FIFOs are a POSIX feature";
#endif
}

// An ATR image named where the list belongs is said to be one before its
// bytes are read as lines, as corvane says it; only the signature 0x96 0x02
// makes one.
TEST(Compare, AnAtrImageNamedAsTheListIsSaidToBeOne) {
    Images images;
    images.Build("a.atr\n");
    const std::string notice =
        " is an ATR image, not a file list (a list names one ATR file a line)";
    WriteFile(images.dir / "almost.txt", "\x96\x03x\n");
    struct Case {
        std::string list;
        std::string input;
        std::string first; // the first line
    };
    const Case cases[] = {
        {"a.atr", "", "a.atr" + notice},
        {"-", "a.atr", "standard input" + notice},
        {"almost.txt", "",
         "left out, as corvane leaves it out: \x96\x03x : error opening \x96\x03x" + kNotUtf8Hint},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.list);
        RunResult r = RunInspect({"compare", c.list, "out.img"}, images.dir.Path().string(),
                                 c.input.empty() ? "" : images.dir / c.input);
        EXPECT_EQ(r.status, 1) << r.out << r.err;
        ASSERT_FALSE(r.Lines().empty());
        EXPECT_EQ(r.Lines()[0], c.first);
        EXPECT_EQ(r.Lines().back().rfind("out.img does not match ", 0), 0u) << r.out;
    }
}

// Compare at the sizes where its counting turns: a partition list holds 96
// images, so 96 fill one, 97 begin a second and 192 fill two; and images of
// 512k-1, 512k and 512k+1 Atari sectors in both densities, where the ATR is
// read in runs of 512 sectors.
TEST(Compare, AtTheSizesWhereItsCountsTurn) {
    Images images;
    std::string sizes;
    int count = 0;
    for (uint16_t sectorSize : {128, 256}) {
        for (uint32_t sectors : {511u, 512u, 513u, 1023u, 1024u, 1025u}) {
            const std::string name =
                "s" + std::to_string(sectorSize) + "_" + std::to_string(sectors) + ".atr";
            MakeAtr(images.dir / name, Spec(sectorSize, sectors, uint8_t(++count)));
            sizes += name + "\n";
        }
    }
    struct Case {
        std::string list;
        int images;
        int lists;
    };
    const Case cases[] = {
        {sizes, 12, 1},
        {Repeat("small.atr\n", 96), 96, 1},
        {Repeat("small.atr\n", 97), 97, 2},
        {Repeat("small.atr\n", 192), 192, 2},
        {Repeat("small.atr\n", 95) + "--\n" + Repeat("small.atr\n", 97), 192, 3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.images) + " images");
        images.Build(c.list);
        RunResult r = images.Compare(c.list);
        EXPECT_EQ(r.status, 0) << r.out << r.err;
        EXPECT_EQ(r.Lines(), std::vector<std::string>{Matches("list.txt", c.images, c.lists)});
    }
}

// A long list is checked ahead, many images at a time: every image of its
// own bytes must still land in its own slot, with the lines left out among
// them reported in their places.
TEST(Compare, ALongListOfDistinctImagesMatches) {
    Images images;
    std::string list;
    std::vector<std::string> expected;
    for (int i = 0; i < 300; ++i) {
        if (i % 25 == 0) {
            list += "bad.atr\n";
            expected.push_back(kLeftOut);
        }
        if (i > 0 && i % 120 == 0) {
            list += "--\n";
        }
        const std::string name = "l" + std::to_string(i) + ".atr";
        MakeAtr(images.dir / name,
                Spec(i % 3 == 0 ? 256 : 128, 3 + uint32_t(i % 7), uint8_t(i * 7 + 1)));
        list += name + "\n";
    }
    // 120, 120 and 60 images: two lists of 96 and 24 each, one of 60.
    expected.push_back(Matches("list.txt", 300, 5) +
                       "; 12 lines of the list left out, as corvane leaves them out");
    images.Build(list);
    RunResult r = images.Compare(list);
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_EQ(r.Lines(), expected);
}
