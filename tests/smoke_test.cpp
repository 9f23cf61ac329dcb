// SPDX-License-Identifier: MIT
#include "TestSupport.h"

#include <gtest/gtest.h>

using namespace testsupport;

// Runs corvane on a two-image list and checks the exit status and output size.
TEST(Smoke, TypicalRunWritesFifteenHundredSectors) {
    TempDir dir;
    MakeAtr(dir / "a.atr");
    MakeAtr(dir / "b.atr");
    WriteFile(dir / "list.txt", "a.atr\nb.atr\n");
    RunResult r = RunCorvane({"list.txt", "out.img"}, dir.Path().string());
    EXPECT_EQ(r.status, 0) << r.out;
    // 11 directory sectors and 2 * 361 for the images make 733, filled up to 900, plus the
    // 600-sector trailer.
    EXPECT_EQ(ReadBytes(dir / "out.img").size(), 1500u * 512);
}
