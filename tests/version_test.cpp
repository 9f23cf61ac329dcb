// SPDX-License-Identifier: MIT
// The version is set once, by project() in CMakeLists.txt, and the programs
// print it from there; the info sector's text, the manual pages, the README,
// HACKING.md and the tests' expected output name it as text. Every such
// mention must name the project's version, so that a new version cannot
// leave an old one behind in any of them.

#include "TestSupport.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace testsupport;

namespace {

// "corvane 0.13", "corvane-inspect 0.13", "Corvane V0.13", the package
// names "corvane_0.13_amd64.deb" and "corvane-0.13-win64.zip": the name (C
// in either case), an optional "-inspect", one of " V", " ", "_", "-", then
// digits, a dot and digits. Scanned by hand: GCC's std::regex draws a false
// may-be-uninitialized warning in the sanitizer build.
bool IsDigit(char c) {
    return c >= '0' && c <= '9';
}

// The length of a run of digits at `at` (0 when there is none).
size_t DigitsAt(const std::string& text, size_t at) {
    size_t end = at;
    while (end < text.size() && IsDigit(text[end])) {
        ++end;
    }
    return end - at;
}

// The version of every mention in `text`.
std::vector<std::string> Mentions(const std::string& text) {
    std::vector<std::string> versions;
    for (size_t at = 0; at + 7 <= text.size(); ++at) {
        if ((text[at] != 'c' && text[at] != 'C') || text.compare(at + 1, 6, "orvane") != 0) {
            continue;
        }
        size_t next = at + 7;
        if (text.compare(next, 8, "-inspect") == 0) {
            next += 8;
        }
        if (text.compare(next, 2, " V") == 0) {
            next += 2;
        } else if (next < text.size() &&
                   (text[next] == ' ' || text[next] == '_' || text[next] == '-')) {
            next += 1;
        } else {
            continue;
        }
        const size_t major = DigitsAt(text, next);
        if (major == 0 || next + major >= text.size() || text[next + major] != '.') {
            continue;
        }
        const size_t minor = DigitsAt(text, next + major + 1);
        if (minor > 0) {
            versions.push_back(text.substr(next, major + 1 + minor));
        }
    }
    return versions;
}

} // namespace

TEST(Version, MentionsAreFoundInEveryForm) {
    const std::vector<std::string> expected = {"1.2", "0.13", "0.13", "2.0", "10.11"};
    EXPECT_EQ(Mentions("corvane 1.2, corvane-inspect 0.13; Corvane V0.13\n"
                       "corvane_2.0_amd64.deb corvane-10.11-win64.zip corvane 0 Corvane.x"),
              expected);
}

TEST(Version, EveryMentionNamesTheProjectVersion) {
    const fs::path source = CORVANE_SOURCE_DIR;
    // These name the version for certain; a test file may.
    std::vector<fs::path> files = {"README.md",
                                   "HACKING.md",
                                   "man/corvane.1",
                                   "man/corvane-inspect.1",
                                   "src/blocks/InfoSector.cpp",
                                   "inspect/FormatRules.h"};
    const size_t mustMention = files.size();
    for (const fs::directory_entry& entry : fs::directory_iterator(source / "tests")) {
        // This file's own samples of the forms name other versions.
        const bool own = entry.path().filename() == "version_test.cpp";
        if (!own && (entry.path().extension() == ".cpp" || entry.path().extension() == ".h")) {
            files.push_back(fs::relative(entry.path(), source));
        }
    }
    for (size_t i = 0; i < files.size(); ++i) {
        SCOPED_TRACE(files[i].string());
        const std::vector<std::string> versions = Mentions(ReadFile((source / files[i]).string()));
        if (i < mustMention) {
            EXPECT_FALSE(versions.empty()) << "names no version";
        }
        for (const std::string& version : versions) {
            EXPECT_EQ(version, CORVANE_PROJECT_VERSION);
        }
    }
}
