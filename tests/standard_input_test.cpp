// SPDX-License-Identifier: MIT
// "-" as the file list: corvane and corvane-inspect compare read the list
// from standard input, run through the built binaries with standard input
// taken from a file, a pipe or a terminal that the test makes; and compare
// run in memory on such a terminal, writing only to the streams it is given.

#include "ImageReader.h"
#include "ListComparer.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <iostream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#if !defined(_WIN32)
#include <cstdlib>
#include <fcntl.h>
#include <unistd.h>
#endif

using namespace testsupport;

namespace {

// One 720-sector image, a list naming it and the image corvane builds from
// that list as a file, to compare the others with.
struct Workspace {
    TempDir dir;
    std::vector<uint8_t> reference;
    Workspace() {
        MakeAtr(dir / "a.atr");
        WriteFile(dir / "list.txt", "a.atr\n");
        EXPECT_EQ(RunCorvane({"list.txt", "ref.img"}, Cwd()).status, 0);
        reference = ReadBytes(dir / "ref.img");
        fs::remove(dir.Path() / "ref.img");
    }
    std::string Cwd() const { return dir.Path().string(); }
};

// A run of the one-image list, after the banner: 11 directory sectors, 361
// of the image, fill up to 600 and the 600-sector trailer make 1200 sectors.
std::vector<std::string> Success(const std::string& image) {
    return {"checking images...", "calculating image layout",
            "total image size is 1MB (300 CD sectors)", "creating image",
            "successfully created " + image};
}

} // namespace

TEST(StandardInput, LoneMinusIsTheFileListAndEveryOtherMinusAFileName) {
    struct Case {
        const char* name;
        std::vector<std::string> args;
        const char* input;              // standard input, a file of the test's
        std::vector<std::string> lines; // after the banner
        int status;
        std::vector<std::string> images; // each equal to the reference image
        std::set<std::string> created;   // every file the run adds
    };
    const Case cases[] = {
        {"the list on standard input",
         {"-", "cd.img"},
         "a.atr\n",
         Success("cd.img"),
         0,
         {"cd.img"},
         {"cd.img"}},
        {"options before the lone minus",
         {"-e", "-L", "lay.txt", "-", "cd.img"},
         "a.atr\r\n",
         Concat(Success("cd.img"), {"creating layout file lay.txt"}),
         0,
         {"cd.img"},
         {"cd.img", "lay.txt"}},
        {"after -l a minus is the layout file's name",
         {"-l", "-", "list.txt", "cd.img"},
         "",
         Concat(Success("cd.img"), {"creating layout file -"}),
         0,
         {"cd.img"},
         {"cd.img", "-"}},
        {"an image named minus", {"list.txt", "-"}, "", Success("-"), 0, {"-"}, {"-"}},
        {"the list on standard input, the image named minus",
         {"-", "-"},
         "a.atr\n",
         Success("-"),
         0,
         {"-"},
         {"-"}},
        {"an empty standard input names no image",
         {"-", "cd.img"},
         "",
         {"checking images...", "no valid ATR images found, exiting"},
         1,
         {},
         {}},
        {"a minus after the operands is a third operand",
         {"list.txt", "cd.img", "-"},
         "a.atr\n",
         {},
         1,
         {},
         {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Workspace ws;
        TempDir inputDir; // outside the workspace, so it is no file the run adds
        WriteFile(inputDir / "in.txt", c.input);
        std::set<std::string> before = DirectoryEntries(ws.dir.Path());
        RunResult r = RunCorvane(c.args, ws.Cwd(), inputDir / "in.txt");
        EXPECT_EQ(r.status, c.status);
        std::vector<std::string> lines = r.Lines();
        ASSERT_GE(lines.size(), kBanner.size()) << r.out;
        lines.erase(lines.begin(), lines.begin() + static_cast<long>(kBanner.size()));
        if (c.status == 1 && c.lines.empty()) {
            ASSERT_GE(lines.size(), 2u);
            EXPECT_EQ(lines[0], "3 operands given, 2 expected (the file list, the image name): the "
                                "images go in a list file, on standard input (-) or in a folder");
            EXPECT_EQ(lines[1], "Usage: corvane [options] filelist imagename");
        } else {
            EXPECT_EQ(lines, c.lines);
        }
        EXPECT_EQ(r.err, "");
        for (const std::string& image : c.images) {
            EXPECT_EQ(ReadBytes(ws.dir / image), ws.reference) << image;
        }
        std::set<std::string> after = DirectoryEntries(ws.dir.Path());
        for (const std::string& name : before) {
            after.erase(name);
        }
        EXPECT_EQ(after, c.created);
    }
}

// A list read from standard input is an input like a list file: the image
// may not overwrite the file that standard input reads.
TEST(StandardInput, TheListOnStandardInputIsNeverOverwritten) {
#if defined(_WIN32)
    GTEST_SKIP() << "files have no device and inode here to tell which one standard input is";
#endif
    struct Case {
        std::vector<std::string> args;
        const char* input; // the file standard input reads, an output of the run
    };
    const Case cases[] = {
        {{"-", "cd.img"}, "cd.img"},
        {{"-s", "-", "cd.img"}, "cd.img.000"},
        {{"-l", "lay.txt", "-", "cd.img"}, "lay.txt"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.input);
        Workspace ws;
        WriteFile(ws.dir / c.input, "a.atr\n");
        RunResult r = RunCorvane(c.args, ws.Cwd(), ws.dir / c.input);
        EXPECT_EQ(r.status, 1);
        ASSERT_FALSE(r.Lines().empty());
        EXPECT_EQ(r.Lines().back(),
                  "refusing to overwrite " + std::string(c.input) + ": it is an input file");
        EXPECT_TRUE(ReadFile(ws.dir / c.input) == "a.atr\n") << "the list was overwritten";
    }
}

// The way the README builds an image from a folder: a pipe into corvane.
TEST(StandardInput, ListPipedFromFindAndSort) {
#if defined(_WIN32)
    GTEST_SKIP() << "the pipeline runs in the POSIX shell";
#endif
    Workspace ws;
    fs::create_directories(ws.dir.Path() / "games" / "b");
    MakeAtr(ws.dir / "games/b/two.atr", {256, 720});
    MakeAtr(ws.dir / "games/One.ATR");
    WriteFile(ws.dir / "games/notes.txt", "not an image");
    RunResult r = RunCommand("find games -iname '*.atr' | LC_ALL=C sort | " +
                                 ShellQuote(CORVANE_BINARY) + " -L lay.txt - cd.img",
                             ws.Cwd());
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    // games/One.ATR sorts before games/b/two.atr in byte order.
    const std::string layout = ReadFile(ws.dir / "lay.txt");
    EXPECT_NE(layout.find("| 1A |  S  |       23 |    720 | ONE        | One.ATR\n"),
              std::string::npos)
        << layout;
    EXPECT_NE(layout.find("| 1B |  D  |      745 |    720 | TWO        | two.atr\n"),
              std::string::npos)
        << layout;
    RunResult compare = RunCommand("find games -iname '*.atr' | LC_ALL=C sort | " +
                                       ShellQuote(CORVANE_INSPECT_BINARY) + " compare - cd.img",
                                   ws.Cwd());
    EXPECT_EQ(compare.status, 0);
    EXPECT_EQ(
        compare.out,
        "cd.img matches -: sound, 2 images in 1 partition list, every entry and sector equal\n");
}

TEST(StandardInput, CompareReadsTheListFromStandardInput) {
    Workspace ws;
    ASSERT_EQ(RunCorvane({"list.txt", "cd.img"}, ws.Cwd()).status, 0);
    struct Case {
        const char* input;
        int status;
        std::string out;
    };
    const Case cases[] = {
        {"a.atr\n", 0,
         "cd.img matches -: sound, 1 image in 1 partition list, every entry and sector equal\n"},
        {"a.atr\na.atr\n", 1,
         "entry 1B of partition list 1 (a.atr): missing: the slot is empty in the image\n"
         "cd.img does not match -: 0 differing, 1 missing and 0 extra entries\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.input);
        TempDir inputDir;
        WriteFile(inputDir / "in.txt", c.input);
        RunResult r = RunInspect({"compare", "-", "cd.img"}, ws.Cwd(), inputDir / "in.txt");
        EXPECT_EQ(r.status, c.status);
        EXPECT_EQ(r.out, c.out);
        EXPECT_EQ(r.err, "");
    }
}

// Standard input that is a terminal: one line says that the list is read
// from it and how to end it, instead of a silent wait.
TEST(StandardInput, TerminalIsNamedBeforeTheListIsRead) {
#if defined(_WIN32)
    GTEST_SKIP() << "no pseudo-terminal to give a program as its standard input";
#else
    Workspace ws;
    ASSERT_EQ(RunCorvane({"list.txt", "ref.img"}, ws.Cwd()).status, 0);
    const std::string notice =
        "reading the file list from the terminal, one ATR file per line; end it with Ctrl-D";
    struct Case {
        std::string program;
        std::vector<std::string> args;
    };
    const Case cases[] = {
        {CORVANE_BINARY, {"-", "cd.img"}},
        {CORVANE_INSPECT_BINARY, {"compare", "-", "ref.img"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.program);
        int master = posix_openpt(O_RDWR | O_NOCTTY);
        if (master < 0 || grantpt(master) != 0 || unlockpt(master) != 0) {
            GTEST_SKIP() << "no pseudo-terminal here";
        }
        const std::string terminal = ptsname(master);
        // Held open here as well, so that the terminal keeps what is typed
        // until the program reads it.
        int slave = open(terminal.c_str(), O_RDWR | O_NOCTTY);
        ASSERT_GE(slave, 0);
        RunningProgram run(c.program, c.args, ws.Cwd(), terminal);
        // The list as typed, then the end-of-file character at the start
        // of a line.
        const std::string typed = "a.atr\n\x04";
        ASSERT_EQ(write(master, typed.data(), typed.size()), static_cast<long>(typed.size()));
        RunResult r = run.Wait();
        close(slave);
        close(master);
        EXPECT_EQ(r.status, 0) << r.out << r.err;
        if (c.program == CORVANE_BINARY) {
            std::vector<std::string> expected =
                Concat(Concat(kBanner, {"checking images...", notice}),
                       {"calculating image layout", "total image size is 1MB (300 CD sectors)",
                        "creating image", "successfully created cd.img"});
            EXPECT_EQ(r.Lines(), expected);
            EXPECT_EQ(ReadBytes(ws.dir / "cd.img"), ws.reference);
        } else {
            EXPECT_EQ(r.err, notice + "\n");
            EXPECT_EQ(r.out,
                      "ref.img matches -: sound, 1 image in 1 partition list, every entry and "
                      "sector equal\n");
        }
    }
#endif
}

// Run in memory, as the browser build and the fuzzers run it, compare
// writes only to the streams it is given: the line that names the terminal
// as well, which must not reach the process's own standard error.
TEST(StandardInput, CompareInMemoryWritesOnlyToItsStreams) {
#if defined(_WIN32)
    GTEST_SKIP() << "no pseudo-terminal to give the test as its standard input";
#else
    Workspace ws;
    ASSERT_EQ(RunCorvane({"list.txt", "ref.img"}, ws.Cwd()).status, 0);
    int master = posix_openpt(O_RDWR | O_NOCTTY);
    if (master < 0 || grantpt(master) != 0 || unlockpt(master) != 0) {
        GTEST_SKIP() << "no pseudo-terminal here";
    }
    int slave = open(ptsname(master), O_RDWR | O_NOCTTY);
    ASSERT_GE(slave, 0);
    const std::string typed = (ws.dir / "a.atr") + "\n\x04";
    ASSERT_EQ(write(master, typed.data(), typed.size()), static_cast<long>(typed.size()));

    // This process's standard input is the terminal, and what it writes to
    // std::cout and std::cerr is caught, until the end of the scope.
    struct Redirected {
        int input;
        std::ostringstream caught;
        std::streambuf* out;
        std::streambuf* err;
        explicit Redirected(int terminal)
            : input(dup(STDIN_FILENO)), out(std::cout.rdbuf(caught.rdbuf())),
              err(std::cerr.rdbuf(caught.rdbuf())) {
            dup2(terminal, STDIN_FILENO);
        }
        ~Redirected() {
            std::cout.rdbuf(out);
            std::cerr.rdbuf(err);
            dup2(input, STDIN_FILENO);
            close(input);
            std::cin.clear();
            std::clearerr(stdin);
        }
    };
    std::ostringstream out;
    std::ostringstream err;
    std::string caught;
    int status = -1;
    {
        Redirected redirected(slave);
        inspect::ImageReader reader(ws.dir / "ref.img");
        status = inspect::Compare(reader, "-", 2097152, out, err);
        caught = redirected.caught.str();
    }
    close(slave);
    close(master);
    EXPECT_EQ(status, 0) << out.str() << err.str();
    EXPECT_EQ(caught, "");
    EXPECT_EQ(err.str(), "reading the file list from the terminal, one ATR file per line; end it "
                         "with Ctrl-D\n");
    EXPECT_EQ(out.str(), (ws.dir / "ref.img") + " matches -: sound, 1 image in 1 partition list, "
                                                "every entry and sector equal\n");
#endif
}
