// SPDX-License-Identifier: MIT
// corvane-inspect compare FILELIST IMAGE, end to end: images built by corvane
// from ATR files in a scratch directory, then changed in the image, in the
// ATR files or in the list, and the report and exit status read back.

#include "TestSupport.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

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
// and bad.atr, which is no ATR image.
struct Images {
    TempDir dir;
    AtrSpec sd = Spec(128, 720, 1);
    AtrSpec ed = Spec(128, 1040, 2);
    AtrSpec dd = Spec(256, 720, 3);
    AtrSpec a = Spec(128, 720, 4);
    AtrSpec b = Spec(128, 720, 5);
    AtrSpec small = Spec(128, 3, 6);

    Images() {
        MakeAtr(dir / "sd.atr", sd);
        MakeAtr(dir / "ed.atr", ed);
        MakeAtr(dir / "dd.atr", dd);
        MakeAtr(dir / "a.atr", a);
        MakeAtr(dir / "b.atr", b);
        MakeAtr(dir / "small.atr", small);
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

} // namespace

// Every image in its place with every sector equal; a line corvane leaves out
// is named and does not count against the image.
TEST(Compare, ImageBuiltFromTheListMatches) {
    Images images;
    const std::string tooLong(259, 'x');
    const std::string list =
        "sd.atr\ned.atr\nbad.atr\ndd.atr\n--\n" + tooLong + "\nsmall.atr\r\nsd.atr";
    images.Build(list);
    RunResult r = images.Compare(list);
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_EQ(r.Lines(),
              (std::vector<std::string>{
                  kLeftOut,
                  "left out, as corvane leaves it out: " + tooLong.substr(0, 258) +
                      " : line longer than 258 characters",
                  "out.img matches list.txt: 5 images in 2 partition lists, every entry and "
                  "sector equal"}));
    EXPECT_EQ(r.err, "");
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

// The image holds a.atr and b.atr in one partition list.
TEST(Compare, ImagesMissingFromTheImageOrExtraInIt) {
    struct Case {
        const char* name;
        std::string list;
        std::vector<std::string> lines;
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
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Images images;
        images.Build("a.atr\nb.atr\n");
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
        {{"compare", "list.txt", "a.atr"},
         1,
         "corvane-inspect: a.atr: sector 0 byte 162: not a BlackBox CD image: no \"BlackBox \" "
         "signature in the config sector (corvane-inspect verify tells more)\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args.back());
        RunResult r = RunInspect(c.args, images.dir.Path().string());
        EXPECT_EQ(r.status, c.status) << r.out << r.err;
        EXPECT_EQ(r.err.substr(0, c.err.size()), c.err);
    }
}
