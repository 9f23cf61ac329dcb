// SPDX-License-Identifier: MIT
// cmake/wine-retry, through which CTest starts the Windows build's tests
// under Wine: a run that ended without the program having run (no output,
// or only Wine's message that it could not start it) is tried again, at
// most twice, and said; every other run, failed or not, stands at once,
// with its output and status passed on unchanged. A fake command stands in
// for Wine: it counts its runs and acts by the run's number.

#include "TestSupport.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace testsupport;

TEST(WineRetry, OnlyRunsThatDidNotStartAreTriedAgain) {
#if defined(_WIN32)
    GTEST_SKIP() << "the wrapper runs on the POSIX host that starts Wine";
#else
    const std::string start = "wine: could not load kernel32.dll, status c0000135";
    struct Case {
        const char* name;
        std::string script; // $n is this run's number, from 1
        int status;
        int runs;
        std::string out;
        std::string err; // the command's own, after the wrapper's lines
        std::vector<std::string> said;
    };
    const std::string command = "wine-retry: bash fake.sh ended with status ";
    const std::vector<Case> cases = {
        {"no output twice, then a pass",
         "[ $n -le 2 ] && exit 1; echo passed",
         0,
         3,
         "passed\n",
         "",
         {command + "1 without running; retry 1 of 2",
          command + "1 without running; retry 2 of 2"}},
        {"Wine's start error once, then a pass",
         "if [ $n -eq 1 ]; then echo '" + start + "' >&2; exit 53; fi; echo passed",
         0,
         2,
         "passed\n",
         "",
         {command + "53 without running (" + start + "); retry 1 of 2"}},
        {"never started: given up after two retries",
         "[ $n -le 3 ] && exit 5; echo 'a fourth run'",
         5,
         3,
         "",
         "",
         {command + "5 without running; retry 1 of 2", command + "5 without running; retry 2 of 2",
          command + "5 without running, 3 times: given up"}},
        {"a failure with output on stdout",
         "echo '[  FAILED  ] Some.Test'; exit 1",
         1,
         1,
         "[  FAILED  ] Some.Test\n",
         "",
         {}},
        {"a failure with output on stderr only",
         "printf 'assertion failed' >&2; exit 3",
         3,
         1,
         "",
         "assertion failed",
         {}},
        {"a failure whose output holds Wine's message too",
         "echo '" + start + "' >&2; echo 'Running main()'; exit 1",
         1,
         1,
         "Running main()\n",
         start + "\n",
         {}},
        {"a crash reported by Wine",
         "echo 'wine: Unhandled page fault' >&2; exit 1",
         1,
         1,
         "",
         "wine: Unhandled page fault\n",
         {}},
        {"a pass that prints nothing", "exit 0", 0, 1, "", "", {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        WriteFile(dir / "fake.sh",
                  "touch runs; n=$(($(wc -l <runs) + 1)); echo >>runs\n" + c.script + "\n");
        // TMPDIR keeps the wrapper's held output in the test's folder.
        RunResult r =
            RunProgram("/usr/bin/env",
                       {"CORVANE_WINE_RETRY_LOG=" + (dir / "log"), "TMPDIR=" + (dir / ""), "bash",
                        CORVANE_SOURCE_DIR "/cmake/wine-retry", "bash", "fake.sh"},
                       dir.Path().string());
        EXPECT_EQ(r.status, c.status);
        EXPECT_EQ(SplitLines(ReadFile(dir / "runs")).size(), size_t(c.runs));
        EXPECT_EQ(r.out, c.out);
        std::string said;
        for (const std::string& line : c.said) {
            said += line + "\n";
        }
        EXPECT_EQ(r.err, said + c.err);
        EXPECT_EQ(c.said.empty() ? "" : ReadFile(dir / "log"), said);
        EXPECT_EQ(DirectoryEntries(dir.Path()).size(), c.said.empty() ? 2u : 3u)
            << "the wrapper leaves nothing behind";
    }
#endif
}
