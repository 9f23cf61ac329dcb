// SPDX-License-Identifier: MIT
// What a run says about its result beyond the image itself, run through the
// built binary: how many listed images were left out, as the last line, and
// an image too large for an 80-minute CD-R, right after the size line.

#include "TestSupport.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace testsupport;

TEST(RunSummary, ImagesLeftOutAreCountedOnTheLastLine) {
    struct Case {
        const char* name;
        std::vector<std::string> args;
        std::string list;
        int status;
        std::vector<std::string> last; // the last lines of the run
    };
    const std::string tooLong(259, 'x');
    const Case cases[] = {
        {"four of fifteen, after the layout file's line",
         {"-l", "lay.txt", "list.txt", "cd.img"},
         "a.atr\na.atr\nmissing.atr\na.atr\nnot.atr\na.atr\na.atr\n--\na.atr\nshort.atr\na.atr\n" +
             tooLong + "\na.atr\na.atr\na.atr\na.atr\n",
         0,
         {"successfully created cd.img", "creating layout file lay.txt",
          "4 of 15 listed images were left out (see above); -e stops instead"}},
        {"breaks and empty lines are no images",
         {"list.txt", "cd.img"},
         "--\na.atr\n\n--\nmissing.atr\n--\n",
         0,
         {"successfully created cd.img",
          "1 of 2 listed images was left out (see above); -e stops instead"}},
        {"a split image",
         {"-s", "list.txt", "cd.img"},
         "missing.atr\na.atr\nnot.atr\n",
         0,
         {"successfully created cd.img.xxx",
          "2 of 3 listed images were left out (see above); -e stops instead"}},
        {"nothing left out, nothing said",
         {"list.txt", "cd.img"},
         "a.atr\na.atr\n",
         0,
         {"creating image", "successfully created cd.img"}},
        {"-e stops instead",
         {"-e", "list.txt", "cd.img"},
         "a.atr\nmissing.atr\n",
         1,
         {"missing.atr : error opening missing.atr", "1 image(s) left out, nothing written (-e)"}},
        {"a run that fails ends with its error",
         {"list.txt", "no-such-folder/cd.img"},
         "a.atr\nmissing.atr\n",
         1,
         {"creating image", "error creating no-such-folder/cd.img"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        MakeAtr(dir / "a.atr");
        AtrSpec shortened;
        shortened.lengthDelta = -1;
        MakeAtr(dir / "short.atr", shortened);
        WriteFile(dir / "not.atr", std::string(400, 'x'));
        WriteFile(dir / "list.txt", c.list);
        RunResult r = RunCorvane(c.args, dir.Path().string());
        EXPECT_EQ(r.status, c.status);
        const std::vector<std::string> lines = r.Lines();
        ASSERT_GE(lines.size(), c.last.size()) << r.out;
        EXPECT_EQ(
            std::vector<std::string>(lines.end() - static_cast<long>(c.last.size()), lines.end()),
            c.last)
            << r.out;
    }
}

// An 80-minute CD-R holds 359,849 CD sectors. Ten double-density images of
// 262,141 sectors take 131,071 sectors each (half a sector per Atari sector
// and one half of fill); with the 11 directory sectors and one more image of
// N sectors the data end at sector 1,310,721 + (N + 1) / 2, which the fill
// rounds up to a multiple of 225 and then of 4, before the 600-sector
// trailer. Naming the file list as the image stops each run after the size
// line, so no image of some 700 MB is written.
TEST(RunSummary, AnImageLargerThanAnEightyMinuteCdrIsNamed) {
    struct Case {
        uint32_t lastSectors; // N
        std::vector<std::string> lines;
    };
    const Case cases[] = {
        // N = 255,857, 127,929 more: 1,438,650 = 6394 x 225, 1,438,652 with the 4-sector
        // fill, 1,439,252 in all: 359,813 CD sectors fit.
        {255857, {"total image size is 703MB (359813 CD sectors)"}},
        // N = 256,057, 128,029 more: 1,438,750, then 1,438,875 = 6395 x 225 and
        // 1,438,876: 359,869 CD sectors, 737,011,712 bytes, do not.
        {256057,
         {"total image size is 703MB (359869 CD sectors)",
          "the image does not fit on an 80-minute CD-R: it has 359869 CD sectors (737011712 "
          "bytes), the disc 359849 (736970752 bytes), and burning adds some more"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.lastSectors);
        TempDir dir;
        MakeAtr(dir / "big.atr", {256, 262141});
        MakeAtr(dir / "last.atr", {256, c.lastSectors});
        WriteFile(dir / "list.txt", Repeat("big.atr\n", 10) + "last.atr\n");
        RunResult r = RunCorvane({"list.txt", "list.txt"}, dir.Path().string());
        EXPECT_EQ(r.status, 1);
        std::vector<std::string> expected = c.lines;
        expected.push_back("refusing to overwrite list.txt: it is an input file");
        const std::vector<std::string> lines = r.Lines();
        ASSERT_GE(lines.size(), expected.size()) << r.out;
        EXPECT_EQ(
            std::vector<std::string>(lines.end() - static_cast<long>(expected.size()), lines.end()),
            expected);
    }
}
