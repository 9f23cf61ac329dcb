// SPDX-License-Identifier: MIT
// The command line of make_sample_atrs, the demo's sample generator, which
// a developer also runs by hand: --help tells what it does and how to call
// it, an argument that begins with a minus sign and is no option is refused
// rather than taken as the folder to fill, and only a run with one folder
// writes the samples.

#include "TestSupport.h"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

using namespace testsupport;

namespace {

const std::string kUsageLine = "Usage: make_sample_atrs [--] DIRECTORY";

// What a run over a fresh scratch folder leaves in it.
const std::set<std::string> kSampleFiles = {"single.atr", "enhanced.atr", "double.atr", "small.atr",
                                            "samples.txt"};

} // namespace

TEST(SampleGenerator, HelpAndBadArgumentsWriteNothing) {
    struct Case {
        const char* what;
        std::vector<std::string> args;
        int status;
        // The first line of standard output, or of standard error when
        // standard output stays empty.
        std::string firstLine;
        // The folder the run leaves in the scratch folder, "" for none.
        std::string folder;
    };
    const Case cases[] = {
        {"--help", {"--help"}, 0, kUsageLine, ""},
        {"-h", {"-h"}, 0, kUsageLine, ""},
        {"--help before a folder", {"--help", "out"}, 0, kUsageLine, ""},
        {"an unknown long option",
         {"--helpme"},
         2,
         "make_sample_atrs: unknown option '--helpme'",
         ""},
        {"an unknown short option", {"-x"}, 2, "make_sample_atrs: unknown option '-x'", ""},
        {"a lone minus", {"-"}, 2, "make_sample_atrs: unknown option '-'", ""},
        {"no folder", {}, 2, kUsageLine, ""},
        {"two folders", {"out", "more"}, 2, kUsageLine, ""},
        {"-- and no folder", {"--"}, 2, kUsageLine, ""},
        {"a folder", {"out"}, 0, "sample ATR images and samples.txt written to out", "out"},
        {"-- before a folder that begins with a minus",
         {"--", "-x"},
         0,
         "sample ATR images and samples.txt written to -x",
         "-x"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir dir;
        RunResult r = RunProgram(CORVANE_SAMPLES_BINARY, c.args, dir.Path().string());
        EXPECT_EQ(r.status, c.status);
        const std::vector<std::string> lines = SplitLines(r.out.empty() ? r.err : r.out);
        ASSERT_FALSE(lines.empty()) << r.out << r.err;
        EXPECT_EQ(lines.front(), c.firstLine);
        if (c.status == 0 && c.folder.empty()) {
            // The help goes to standard output alone and says what the
            // program writes.
            EXPECT_EQ(r.err, "");
            EXPECT_NE(r.out.find("samples.txt"), std::string::npos) << r.out;
        }
        const std::set<std::string> expected =
            c.folder.empty() ? std::set<std::string>() : std::set<std::string>{c.folder};
        EXPECT_EQ(DirectoryEntries(dir.Path()), expected);
        if (!c.folder.empty()) {
            EXPECT_EQ(DirectoryEntries(dir.Path() / c.folder), kSampleFiles);
        }
    }
}
