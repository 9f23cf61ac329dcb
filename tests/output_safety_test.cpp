// SPDX-License-Identifier: MIT
// Outputs that cannot destroy anything, end to end: every way of naming an
// input or a standard stream as an output is refused on the file that is
// actually open; an image replaces the earlier one only when it is whole, so
// a failure, a full disk, a failing close or an interrupt leaves the earlier
// image byte for byte and no file under the final name; and the run is not
// stopped by a reader that goes away.

#include "TestSupport.h"

#include <gtest/gtest.h>

#include <csignal>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#if !defined(_WIN32)
#include <sys/stat.h>
#endif

using namespace testsupport;

namespace {

// Every file below `dir` with its content; directories as "directory".
std::map<std::string, std::string> Snapshot(const fs::path& dir) {
    std::map<std::string, std::string> files;
    for (const auto& entry : fs::recursive_directory_iterator(dir)) {
        const std::string name = entry.path().lexically_relative(dir).generic_string();
        if (fs::is_directory(entry.symlink_status())) {
            files[name] = "directory";
        } else if (fs::is_symlink(entry.symlink_status())) {
            files[name] = "link to " + fs::read_symlink(entry.path()).string();
        } else {
            files[name] = ReadFile(entry.path().string());
        }
    }
    return files;
}

// Records a failure for every file that changed, appeared or went, except
// the names in `changes`.
void ExpectUnchangedBut(const std::map<std::string, std::string>& before,
                        const std::map<std::string, std::string>& after,
                        const std::set<std::string>& changes) {
    for (const auto& [name, content] : before) {
        if (changes.count(name) == 0) {
            auto now = after.find(name);
            EXPECT_TRUE(now != after.end() && now->second == content) << name << " was changed";
        }
    }
    for (const auto& entry : after) {
        EXPECT_TRUE(before.count(entry.first) || changes.count(entry.first))
            << entry.first << " was left by the run";
    }
}

#if !defined(_WIN32)
// The info sector of an earlier image's chunk 000, as corvane writes it.
std::string EarlierFirstChunk() {
    return std::string(512, '\0') + "created with Corvane V0.13\x9b" + std::string(485, '\xff');
}

bool HasLine(const RunResult& r, const std::string& line) {
    for (const std::string* text : {&r.out, &r.err}) {
        for (const std::string& l : SplitLines(*text)) {
            if (l == line) {
                return true;
            }
        }
    }
    return false;
}
#endif

} // namespace

// The faults of the old name-based guard, each run as a user would type it.
TEST(OutputSafety, NoWayOfNamingAnOutputDestroysAnInputOrReportsFalseSuccess) {
#if defined(_WIN32)
    GTEST_SKIP() << "its rows are shell command lines (redirections, a pipe, ulimit): POSIX only";
#else
    struct Case {
        const char* name;
        std::string command; // for /bin/sh; $C is corvane
        int status;
        std::string line; // a line of its output (or standard error); may be empty
        std::set<std::string> changes;
        std::string sound; // an image the run writes, checked with corvane-inspect
    };
    const std::string input = ": it is an input file";
    const Case cases[] = {
        {"a rejected image named as the image",
         "$C l.txt damaged.atr",
         1,
         "refusing to overwrite damaged.atr" + input,
         {},
         ""},
        {"a rejected image named as the layout file",
         "$C -l damaged.atr l.txt cd.img",
         1,
         "refusing to overwrite damaged.atr" + input,
         {},
         ""},
        {"a rejected line named like the next chunk is no stale chunk",
         "$C -s l1.txt cd.img",
         0,
         "successfully created cd.img.xxx",
         {"cd.img.000"},
         ""},
        {"files named like chunks that corvane never wrote stay",
         "$C -s l.txt cd",
         0,
         "kept cd.001: not a chunk of an earlier image",
         {"cd.000"},
         ""},
        {"a descriptor that is not open is no output",
         "$C l.txt /proc/self/fd/3 3>&-",
         1,
         "error creating /proc/self/fd/3",
         {},
         ""},
        {"a descriptor open on an input",
         "$C l.txt /proc/self/fd/3 3<a.atr",
         1,
         "refusing to overwrite /proc/self/fd/3" + input,
         {},
         ""},
        {"a closed standard output never becomes the image",
         "$C big.txt cd.img >&-",
         0,
         "",
         {"cd.img"},
         "cd.img"},
        {"the standard output named as the image",
         "$C l.txt /proc/self/fd/1 > out.img; s=$?; cat out.img; exit $s",
         1,
         "refusing to write /proc/self/fd/1: it is the standard output",
         {"out.img"},
         ""},
        {"the standard error named as the layout file",
         "$C -l /proc/self/fd/2 l.txt cd.img 2> err.txt; s=$?; cat err.txt; exit $s",
         1,
         "refusing to write /proc/self/fd/2: it is the standard error",
         {"err.txt"},
         ""},
        {"the null device stays allowed", "$C l.txt /dev/null > /dev/null", 0, "", {}, ""},
        {"a reader that goes away does not stop the run",
         "($C big.txt good.img; echo \"status $?\" >&2) | head -1",
         0,
         "status 0",
         {"good.img"},
         "good.img"},
        {"a file size limit leaves the earlier image",
         "ulimit -f 1000; $C l6.txt good.img",
         1,
         "error writing good.img",
         {},
         ""},
        {"a folder without images as the file list",
         "$C games cd.img",
         1,
         "no .atr files in games or its sub-folders",
         {},
         ""},
        {"a file list that cannot be read",
         "$C /proc/self/mem cd.img",
         1,
         "no valid ATR images found, exiting",
         {},
         ""},
        {"an empty image name", "$C -s l.txt ''", 1, "error creating ", {}, ""},
        {"an image name that ends in a separator",
         "$C l.txt cd.img/",
         1,
         "error creating cd.img/",
         {},
         ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        MakeAtr(dir / "a.atr");
        AtrSpec damaged;
        damaged.lengthDelta = -100;
        MakeAtr(dir / "damaged.atr", damaged);
        WriteFile(dir / "l.txt", "a.atr\ndamaged.atr\n");
        WriteFile(dir / "l1.txt", "a.atr\ncd.img.001\n");
        WriteFile(dir / "l6.txt", Repeat("a.atr\n", 6));
        WriteFile(dir / "big.txt", Repeat("a.atr\n", 400));
        WriteFile(dir / "cd.img.000", EarlierFirstChunk());
        WriteFile(dir / "cd.img.001", std::string(512, '\0'));
        WriteFile(dir / "cd.001", "volume 1\n");
        fs::create_directory(dir / "games");
        ASSERT_EQ(RunCorvane({"l.txt", "good.img"}, dir.Path().string()).status, 0);
        const std::map<std::string, std::string> before = Snapshot(dir.Path());

        RunResult r =
            RunCommand("C=" + ShellQuote(CORVANE_BINARY) + "; " + c.command, dir.Path().string());
        EXPECT_EQ(r.status, c.status) << r.out << r.err;
        if (!c.line.empty()) {
            EXPECT_TRUE(HasLine(r, c.line)) << "no line \"" << c.line << "\" in:\n"
                                            << r.out << r.err;
        }
        if (c.status != 0) {
            EXPECT_EQ(r.out.find("successfully created"), std::string::npos) << r.out;
        }
        ExpectUnchangedBut(before, Snapshot(dir.Path()), c.changes);
        if (!c.sound.empty()) {
            // A plain image is checked as exactly its file: the folder holds
            // chunk files of the same name too.
            const bool split = c.command.find(" -s ") != std::string::npos;
            ExpectImageSound(c.sound, 0, dir.Path().string(), !split);
        }
    }
#endif
}

// An interrupt (SIGINT, SIGTERM, SIGHUP; Ctrl-Break on Windows) while a
// larger image is written, sent once the run has reported its first
// progress: the run ends by that signal, never reports success, and leaves
// the earlier image byte for byte, or no file when there was none. On
// Windows a temporary file may be left beside it.
TEST(OutputSafety, AnInterruptedRunLeavesWhatWasThere) {
    TempDir dir;
    AtrSpec largest;
    largest.sectorSize = 256;
    largest.sectors = (1u << 18) - 2;
    MakeAtr(dir / "big.atr", largest);
    WriteFile(dir / "list.txt", Repeat("big.atr\n", 40)); // a 2.7 GB image
    MakeAtr(dir / "a.atr");
    WriteFile(dir / "small.txt", "a.atr\n");
    ASSERT_EQ(RunCorvane({"small.txt", "earlier.img"}, dir.Path().string()).status, 0);
#if defined(_WIN32)
    const std::vector<int> signals = {0};
#else
    const std::vector<int> signals = {SIGINT, SIGTERM, SIGHUP};
#endif
    for (int signal : signals) {
        for (const std::string image : {"earlier.img", "new.img"}) {
            SCOPED_TRACE(std::to_string(signal) + " " + image);
            const std::map<std::string, std::string> before = [&] {
                std::map<std::string, std::string> files;
                for (const std::string& name : DirectoryEntries(dir.Path())) {
                    files[name] = name == "big.atr" ? "" : ReadFile(dir / name);
                }
                return files;
            }();
            RunningProgram run(CORVANE_BINARY, {"list.txt", image}, dir.Path().string());
            ASSERT_TRUE(run.WaitForOutput("finished : ")) << "the run made no progress";
#if defined(_WIN32)
            if (!run.Interrupt()) {
                // Console events need a console; Wine runs the tests without one.
                GTEST_SKIP() << "no console here to send Ctrl-Break through";
            }
#else
            ASSERT_TRUE(run.SendSignal(signal));
#endif
            RunResult r = run.Wait();
#if !defined(_WIN32)
            EXPECT_EQ(r.status, 128 + signal);
#endif
            EXPECT_NE(r.status, 0);
            EXPECT_EQ(r.out.find("successfully created"), std::string::npos) << r.out;
            std::set<std::string> now = DirectoryEntries(dir.Path());
            for (const auto& [name, content] : before) {
                EXPECT_TRUE(now.count(name)) << name << " is gone";
                if (name != "big.atr") {
                    EXPECT_TRUE(ReadFile(dir / name) == content) << name << " was changed";
                }
            }
#if !defined(_WIN32)
            EXPECT_EQ(now.size(), before.size()) << "the run left a file";
#else
            EXPECT_EQ(now.count("new.img"), 0u);
#endif
        }
    }
}

// A close that fails (NFS, a full quota) after every write succeeded: the
// image is "error writing", status 1, and the earlier image stays; the
// layout file's failure is reported and the run still succeeds (with the
// layout file as it was).
TEST(OutputSafety, AFailingCloseLeavesTheEarlierFile) {
    struct Case {
        const char* name;
        std::vector<std::string> args;
        std::string pattern; // the files whose close fails
        int status;
        std::string last;
        std::set<std::string> changes;
    };
    const Case cases[] = {
        {"the image", {"list.txt", "cd.img"}, "cd.img*", 1, "error writing cd.img", {}},
        {"a chunk", {"-s", "list.txt", "cd.img"}, "cd.img.000*", 1, "error writing cd.img.000", {}},
        {"the layout file",
         {"-l", "layout.txt", "list.txt", "cd.img"},
         "layout.txt*",
         0,
         "error writing partition list file layout.txt",
         {"cd.img"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        MakeAtr(dir / "a.atr");
        WriteFile(dir / "list.txt", "a.atr\n");
        WriteFile(dir / "cd.img", "the earlier image");
        WriteFile(dir / "cd.img.000", "the earlier chunk");
        WriteFile(dir / "layout.txt", "the earlier layout");
        const std::map<std::string, std::string> before = Snapshot(dir.Path());
        std::optional<FailingClose> failing(c.pattern);
        if (!failing->SkipReason().empty()) {
            GTEST_SKIP() << failing->SkipReason();
        }
        RunResult r = RunProgram(CORVANE_BINARY, c.args, dir.Path().string());
        failing.reset();
        EXPECT_EQ(r.status, c.status);
        ASSERT_FALSE(r.Lines().empty());
        EXPECT_EQ(r.Lines().back(), c.last);
        EXPECT_EQ(c.status == 0, r.out.find("successfully created") != std::string::npos);
        ExpectUnchangedBut(before, Snapshot(dir.Path()), c.changes);
    }
}

// A layout file that names the image through a bind mount is the image:
// refused before anything is written.
TEST(OutputSafety, ABindMountDoesNotHideTheImage) {
    TempDir dir;
    MakeAtr(dir / "a.atr");
    WriteFile(dir / "list.txt", "a.atr\n");
    WriteFile(dir / "cd.img", "the earlier image");
    TestMount bind(dir / "bind", "--bind " + ShellQuote(dir.Path().string()));
    if (!bind.Mounted()) {
        GTEST_SKIP() << "cannot make a bind mount here (root and Linux only)";
    }
    for (const std::string image : {"cd.img", "new.img"}) {
        SCOPED_TRACE(image);
        RunResult r = RunCorvane({"-l", "bind/" + image, "list.txt", image}, dir.Path().string());
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.Lines().back(), "refusing to write layout file bind/" + image +
                                        ": it is the image file " + image);
        EXPECT_EQ(ReadFile(dir / "cd.img"), "the earlier image");
        EXPECT_FALSE(fs::exists(dir / "new.img"));
    }
}

// Identities are device and inode: the first files of two fresh file
// systems often share an inode number, and are still two files.
TEST(OutputSafety, IdentitiesCompareTheDeviceToo) {
#if defined(_WIN32)
    GTEST_SKIP() << "mounts are made on Linux only";
#else
    TempDir dir;
    TestMount first(dir / "one", "-t tmpfs -o size=4m corvane-test");
    TestMount second(dir / "two", "-t tmpfs -o size=4m corvane-test");
    if (!first.Mounted() || !second.Mounted()) {
        GTEST_SKIP() << "cannot mount a tmpfs here (root and Linux only)";
    }
    MakeAtr(dir / "one/a.atr");
    WriteFile(dir / "one/list.txt", (dir / "one/a.atr") + "\n");
    WriteFile(dir / "two/cd.img", "the earlier image");
    WriteFile(dir / "two/layout.txt", "the earlier layout");
    struct stat a, image;
    ASSERT_EQ(stat((dir / "one/a.atr").c_str(), &a), 0);
    ASSERT_EQ(stat((dir / "two/cd.img").c_str(), &image), 0);
    if (a.st_ino != image.st_ino) {
        GTEST_SKIP() << "the two file systems gave their files different inode numbers";
    }
    RunResult r =
        RunCorvane({"-l", dir / "two/layout.txt", dir / "one/list.txt", dir / "two/cd.img"});
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_EQ(ReadFile(dir / "one/list.txt"), (dir / "one/a.atr") + "\n");
#endif
}

// -h and -V have no product but their text: a standard output that cannot
// take it fails them.
TEST(OutputSafety, HelpAndVersionFailWhenTheirTextIsLost) {
    TempDir dir;
    const std::string full = dir / "full";
    const std::string why = MakeFullDevice(full);
    if (!why.empty()) {
        GTEST_SKIP() << why;
    }
    for (const char* option : {"-h", "--help", "-V", "--version"}) {
        SCOPED_TRACE(option);
        RunResult r =
            RunCommand(ShellQuote(CORVANE_BINARY) + " " + option + " > full", dir.Path().string());
        EXPECT_EQ(r.status, 1);
        r = RunCommand(ShellQuote(CORVANE_BINARY) + " " + option + " > text", dir.Path().string());
        EXPECT_EQ(r.status, 0);
    }
}
