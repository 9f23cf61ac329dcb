// SPDX-License-Identifier: MIT
// ScratchFolder: the folders of the tests (ScratchFolder.h).
#include "ScratchFolder.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <map>
#include <random>
#include <stdexcept>
#include <system_error>

namespace testsupport {

namespace {
// The environment variable that hands the n-th folder of the running test
// to the child processes of its death tests (which inherit the environment).
std::string TempDirVariable(std::string& test) {
    static std::map<std::string, int> made;
    const ::testing::TestInfo* info = ::testing::UnitTest::GetInstance()->current_test_info();
    test = info ? std::string(info->test_suite_name()) + "." + info->name() : "";
    return "CORVANE_TEST_DIR_" + std::to_string(made[test]++);
}
} // namespace

TempDir::TempDir() {
    std::string test;
    const std::string variable = TempDirVariable(test);
    if (!GTEST_FLAG_GET(internal_run_death_test).empty()) {
        const char* given = std::getenv(variable.c_str());
        const std::string prefix = test + "|";
        // Taken while the test's process still holds it; one it has
        // removed already is made afresh, and removed, by the child.
        std::error_code ec;
        if (given && std::string(given).rfind(prefix, 0) == 0 &&
            fs::is_directory(FilePath(given + prefix.size()), ec)) {
            fPath = FilePath(given + prefix.size());
            fOwned = false;
            return;
        }
    }
    // Under the build tree, in the folder that the suite empties before its
    // first test: whatever a killed run leaves there goes with the next.
    const fs::path root = FilePath(CORVANE_TEST_SCRATCH);
    std::error_code made;
    fs::create_directories(root, made);
    std::random_device rd;
    for (int attempt = 0; attempt < 100; ++attempt) {
        fs::path candidate = root / ("corvane-test-" + std::to_string(rd()));
        std::error_code ec;
        if (fs::create_directory(candidate, ec)) {
            fPath = candidate;
            const std::string value = test + "|" + fPath.u8string();
#if defined(_WIN32)
            _putenv_s(variable.c_str(), value.c_str());
#else
            setenv(variable.c_str(), value.c_str(), 1);
#endif
            fVariable = variable;
            return;
        }
    }
    throw std::runtime_error("cannot create a temporary directory");
}

TempDir::~TempDir() {
    if (!fOwned) {
        return;
    }
    std::error_code ec;
    fs::remove_all(fPath, ec);
    // Gone, as a death test's child would find it: a test that makes
    // thousands of folders must not grow the environment of every program
    // it runs (past the system's limit, exec fails).
#if defined(_WIN32)
    _putenv_s(fVariable.c_str(), "");
#else
    unsetenv(fVariable.c_str());
#endif
}

} // namespace testsupport
