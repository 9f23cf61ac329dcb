// SPDX-License-Identifier: MIT
// ScratchFolder: TempDir, the fresh folder of one test, removed at its end.
#pragma once

#include "core/FilePath.h"

#include <filesystem>
#include <string>

namespace testsupport {

namespace fs = std::filesystem;

// A fresh directory, removed with everything in it at the end of the test.
// It is made in the suite's scratch folder under the build tree
// (CORVANE_TEST_SCRATCH), which the suite empties before its first test, so
// the folders of a killed run, or of one that failed on a full disk, are
// removed by the next run.
// A death test's child process runs the test again from its start and dies
// inside it, so it never removes what it made: there each TempDir is the
// one the test's own process made at the same point, and left to it.
class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    const fs::path& Path() const { return fPath; }
    // Path of a file inside the directory, as a string. Names are UTF-8 on
    // every platform, as the programs take them.
    std::string operator/(const std::string& name) const {
        return (fPath / FilePath(name)).u8string();
    }

private:
    fs::path fPath;
    bool fOwned = true;
    std::string fVariable; // the environment variable that names it
};

} // namespace testsupport
