// SPDX-License-Identifier: MIT
// The tests' folders lie in the build tree's scratch folder, which the suite
// empties before its first test (tests/CMakeLists.txt), so that no run, not
// even one that is killed, leaves its files anywhere else for good.

#include "TestSupport.h"

#include <gtest/gtest.h>

using namespace testsupport;

TEST(ScratchFolder, EveryFolderIsAFreshOneInTheSuitesScratchFolder) {
    const fs::path scratch = FilePath(CORVANE_TEST_SCRATCH);
    TempDir first;
    TempDir second;
    EXPECT_EQ(first.Path().parent_path(), scratch);
    EXPECT_EQ(second.Path().parent_path(), scratch);
    EXPECT_NE(first.Path(), second.Path());
    EXPECT_TRUE(fs::is_empty(first.Path()));
}
