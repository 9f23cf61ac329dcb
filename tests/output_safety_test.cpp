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
    // A path of 285 bytes, which the list reader refuses (longer than 258),
    // and a name with U+FFFD, which a UTF-16 line with a lone surrogate
    // stands for; both exist, listed in long.txt and u16.txt.
    const std::string longPath = "p/" + std::string(250, 'n') + "/" + std::string(32, 'm');
    const std::string replaced = "bad\xEF\xBF\xBD.atr";
    const Case cases[] = {
        {"a line too long that names an existing file, named as the image",
         "$C long.txt " + longPath,
         1,
         "refusing to overwrite " + longPath + input,
         {},
         ""},
        {"a UTF-16 line with a lone surrogate that names an existing file, named as the image",
         "$C u16.txt \"$(printf 'bad\357\277\275.atr')\"",
         1,
         "refusing to overwrite bad\xEF\xBF\xBD.atr" + input,
         {},
         ""},
        {"a line that names no file, named as the image",
         "$C lm.txt missing.atr",
         1,
         "refusing to write missing.atr: line 3 of the file list names it",
         {},
         ""},
        {"a line that names no file, named as the layout file",
         "$C -L missing.atr lm.txt cd.img",
         1,
         "refusing to write missing.atr: line 3 of the file list names it",
         {},
         ""},
        {"a line that names no file, named like a chunk",
         "$C -s lm.txt new.img",
         1,
         "refusing to write new.img.000: line 4 of the file list names it",
         {},
         ""},
        {"a line that names no file through a dangling link",
         "$C lm.txt target.img",
         1,
         "refusing to write target.img: line 5 of the file list names it",
         {},
         ""},
        {"a line that names no file in other letter case (the image is read where case is "
         "ignored)",
         "$C lm.txt folded.atr",
         1,
         "refusing to write folded.atr: line 6 of the file list names it",
         {},
         ""},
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
        fs::create_directories(dir / fs::path(longPath).parent_path());
        WriteFile(dir / longPath, "precious");
        WriteFile(dir / "long.txt", "a.atr\n" + longPath + "\n");
        WriteFile(dir / replaced, "precious");
        // FF FE, then "a.atr", LF, "bad", the high surrogate D800 alone,
        // ".atr", LF, in UTF-16 little-endian.
        std::string u16 = "\xFF\xFE";
        for (const char16_t unit : u"a.atr\nbad\xD800.atr\n") {
            if (unit != 0) {
                u16 += static_cast<char>(unit & 0xFF);
                u16 += static_cast<char>(unit >> 8);
            }
        }
        WriteFile(dir / "u16.txt", u16);
        // Line 2 is empty: lines are counted as they stand in the file.
        WriteFile(dir / "lm.txt", "a.atr\n\nmissing.atr\nnew.img.000\ndangling.atr\nFolded.ATR\n");
        fs::create_symlink("target.img", dir / "dangling.atr");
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

// One fault at an exact point of a run, made by the preloaded fault library:
// a signal as a file is created, while the layout file is written or as the
// image is renamed; another program's file moved onto an output's name; a
// rename that fails. The image and its layout file change together or not
// at all, a signal that comes once they are being put in place is answered
// after it with one line, a file the run created never outlives a signal,
// and a file that took a name meanwhile is never removed or renamed over.
TEST(OutputSafety, AFaultAtAnyStepLeavesTheEarlierOrTheWholeNewOutputs) {
#if defined(_WIN32)
    GTEST_SKIP() << "signals and the fault library (LD_PRELOAD) are POSIX and Linux only";
#else
    struct Case {
        const char* name;
        bool inspect; // corvane-inspect, else corvane
        std::vector<std::string> args;
        std::string fault;     // InjectedFault
        std::string failClose; // FailingClose, when not empty
        int status;
        std::string line;                           // a line of its output; may be empty
        std::map<std::string, std::string> changes; // name -> "new", "other" or "" (absent)
    };
    const std::string interrupted = "interrupted after the new image was put in place";
    const Case cases[] = {
        {"a signal as the image is renamed: the layout file follows, then the run ends",
         false,
         {"-l", "layout.txt", "list.txt", "cd.img"},
         "rename cd.img signal 15",
         "",
         128 + SIGTERM,
         interrupted,
         {{"cd.img", "new"}, {"layout.txt", "new"}}},
        {"a signal as the layout file is renamed",
         false,
         {"-l", "layout.txt", "list.txt", "cd.img"},
         "rename layout.txt signal 1",
         "",
         128 + SIGHUP,
         interrupted,
         {{"cd.img", "new"}, {"layout.txt", "new"}}},
        {"a signal while the layout file is written: neither changes",
         false,
         {"-l", "layout.txt", "list.txt", "cd.img"},
         "close layout.txt.*.tmp signal 2",
         "",
         128 + SIGINT,
         "",
         {}},
        {"a signal as the placeholder of a new image is made",
         false,
         {"list.txt", "new.img"},
         "open new.img signal 15",
         "",
         128 + SIGTERM,
         "",
         {}},
        {"a signal as the temporary of a new image is made",
         false,
         {"list.txt", "new.img"},
         "open new.img.*.tmp signal 15",
         "",
         128 + SIGTERM,
         "",
         {}},
        {"a signal as the temporary of a new layout file is made",
         false,
         {"-l", "new.txt", "list.txt", "cd.img"},
         "open new.txt.*.tmp signal 2",
         "",
         128 + SIGINT,
         "",
         {}},
        {"a file moved onto a new image's name before a failure stays",
         false,
         {"list.txt", "new.img"},
         "close new.img.*.tmp move other.txt new.img",
         "new.img.*.tmp",
         1,
         "error writing new.img",
         {{"new.img", "other"}, {"other.txt", ""}}},
        {"a file moved onto the image's name before the commit is not renamed over",
         false,
         {"-l", "layout.txt", "list.txt", "cd.img"},
         "close layout.txt.*.tmp move other.txt cd.img",
         "",
         1,
         "error writing cd.img",
         {{"cd.img", "other"}, {"other.txt", ""}}},
        {"a rename of the image that fails: the layout file stays too",
         false,
         {"-l", "layout.txt", "list.txt", "cd.img"},
         "rename cd.img fail",
         "",
         1,
         "error writing cd.img",
         {}},
        {"extract: a signal as the placeholder is made",
         true,
         {"extract", "src.img", "1", "1A", "new.atr"},
         "open new.atr signal 15",
         "",
         128 + SIGTERM,
         "",
         {}},
        {"extract: a signal as the temporary is made",
         true,
         {"extract", "src.img", "1", "1A", "new.atr"},
         "open new.atr.*.tmp signal 2",
         "",
         128 + SIGINT,
         "",
         {}},
        {"extract: a signal as the ATR is renamed: it is in place, then the run ends",
         true,
         {"extract", "-f", "src.img", "1", "1A", "old.atr"},
         "rename old.atr signal 15",
         "",
         128 + SIGTERM,
         "",
         {{"old.atr", "new"}}},
    };
    // What the runs write when nothing goes wrong.
    TempDir reference;
    MakeAtr(reference / "a.atr");
    WriteFile(reference / "list.txt", "a.atr\n");
    ASSERT_EQ(
        RunCorvane({"-l", "layout.txt", "list.txt", "cd.img"}, reference.Path().string()).status,
        0);
    const std::map<std::string, std::string> fresh = {
        {"cd.img", ReadFile(reference / "cd.img")},
        {"new.img", ReadFile(reference / "cd.img")},
        {"layout.txt", ReadFile(reference / "layout.txt")},
        {"new.txt", ReadFile(reference / "layout.txt")},
        {"old.atr", ReadFile(reference / "a.atr")},
        {"new.atr", ReadFile(reference / "a.atr")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        MakeAtr(dir / "a.atr");
        WriteFile(dir / "list.txt", "a.atr\n");
        ASSERT_EQ(RunCorvane({"list.txt", "src.img"}, dir.Path().string()).status, 0);
        WriteFile(dir / "cd.img", "the earlier image");
        WriteFile(dir / "layout.txt", "the earlier layout");
        WriteFile(dir / "old.atr", "the earlier ATR");
        WriteFile(dir / "other.txt", "another program's file");
        const std::map<std::string, std::string> before = Snapshot(dir.Path());
        RunResult r;
        {
            InjectedFault fault(c.fault);
            std::optional<FailingClose> failing;
            if (!c.failClose.empty()) {
                failing.emplace(c.failClose);
            }
            if (!fault.SkipReason().empty()) {
                GTEST_SKIP() << fault.SkipReason();
            }
            r = RunProgram(c.inspect ? CORVANE_INSPECT_BINARY : CORVANE_BINARY, c.args,
                           dir.Path().string());
        }
        EXPECT_EQ(r.status, c.status) << r.out << r.err;
        if (!c.line.empty()) {
            EXPECT_TRUE(HasLine(r, c.line)) << "no line \"" << c.line << "\" in:\n" << r.out;
        }
        EXPECT_EQ(r.out.find("successfully created") != std::string::npos,
                  c.changes.count("cd.img") && c.changes.at("cd.img") == "new")
            << r.out;
        if (c.line != interrupted) {
            EXPECT_FALSE(HasLine(r, interrupted)) << r.out;
        }
        std::map<std::string, std::string> expected = before;
        for (const auto& [name, what] : c.changes) {
            if (what.empty()) {
                expected.erase(name);
            } else {
                expected[name] = what == "other" ? before.at("other.txt") : fresh.at(name);
            }
        }
        // Byte for byte, and nothing more: no placeholder, no temporary.
        const std::map<std::string, std::string> after = Snapshot(dir.Path());
        EXPECT_TRUE(after == expected) << [&] {
            std::string names;
            for (const auto& entry : after) {
                auto want = expected.find(entry.first);
                names += entry.first + (want == expected.end()         ? " (not expected)\n"
                                        : want->second == entry.second ? "\n"
                                                                       : " (other content)\n");
            }
            return names;
        }();
    }
#endif
}

// On the system calls of real runs (strace): every temporary is flushed to
// the disk (fdatasync or fsync of its descriptor) before it is renamed over
// its final name, and the folder after the last rename into it, so that a
// crash or a power cut leaves the earlier file or the whole new one under
// the name. A file copied back in place (hard links) is flushed after the
// copy, and its temporary before it.
TEST(OutputSafety, EveryOutputIsOnTheDiskBeforeItsNameLeadsToIt) {
#if !defined(__linux__)
    GTEST_SKIP() << "the system calls are traced with strace: Linux only";
#else
    if (RunCommand("command -v strace").status != 0) {
        GTEST_SKIP() << "strace is not installed (apt-get install strace)";
    }
    struct Case {
        const char* name;
        bool inspect;
        std::vector<std::string> args;
        std::set<std::string> renamed; // the final names renamed onto, exactly
        std::set<std::string> inPlace; // final names flushed after a copy back
    };
    const Case cases[] = {
        {"an image over an earlier one, and a new layout file",
         false,
         {"-l", "new.txt", "list.txt", "cd.img"},
         {"cd.img", "new.txt"},
         {}},
        {"a split image and its layout file",
         false,
         {"-s", "-L", "layout.txt", "list.txt", "cd.img"},
         {"cd.img.000", "layout.txt"},
         {}},
        {"an extracted ATR", true, {"extract", "src.img", "1", "1A", "new.atr"}, {"new.atr"}, {}},
        {"an image with two hard links", false, {"list.txt", "twin.img"}, {}, {"twin.img"}},
        {"an extracted ATR with two hard links",
         true,
         {"extract", "-f", "src.img", "1", "1A", "twin.img"},
         {},
         {"twin.img"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        MakeAtr(dir / "a.atr");
        WriteFile(dir / "list.txt", "a.atr\n");
        ASSERT_EQ(RunCorvane({"list.txt", "src.img"}, dir.Path().string()).status, 0);
        WriteFile(dir / "cd.img", "the earlier image");
        WriteFile(dir / "layout.txt", "the earlier layout");
        WriteFile(dir / "twin.img", "the earlier linked image");
        fs::create_hard_link(dir / "twin.img", dir / "twin2.img");
        // A sanitized build's leak check cannot run under a tracer.
        std::string command = "ASAN_OPTIONS=${ASAN_OPTIONS:+$ASAN_OPTIONS:}detect_leaks=0 "
                              "strace -f -qq -y -o trace.txt "
                              "-e trace=fsync,fdatasync,rename,renameat,renameat2 " +
                              ShellQuote(c.inspect ? CORVANE_INSPECT_BINARY : CORVANE_BINARY);
        for (const std::string& arg : c.args) {
            command += " " + ShellQuote(arg);
        }
        RunResult r = RunCommand(command, dir.Path().string());
        ASSERT_EQ(r.status, 0) << r.out << r.err;

        // Each line: [pid] call(arguments) = result; -y adds <path> to every
        // descriptor.
        std::vector<std::pair<size_t, std::string>> synced; // line, path
        std::map<std::string, size_t> lastRenameInto;       // folder -> line
        std::set<std::string> renamed;
        const std::vector<std::string> lines = SplitLines(ReadFile(dir / "trace.txt"));
        for (size_t i = 0; i < lines.size(); ++i) {
            const std::string& line = lines[i];
            if (line.find("= 0") == std::string::npos) {
                continue;
            }
            const size_t open = line.find('<');
            if ((line.find("fsync(") != std::string::npos ||
                 line.find("fdatasync(") != std::string::npos) &&
                open != std::string::npos) {
                const std::string path = line.substr(open + 1, line.find('>', open) - open - 1);
                synced.emplace_back(i, path);
                continue;
            }
            if (line.find("rename") == std::string::npos) {
                continue;
            }
            // The first two quoted arguments: from, to.
            std::vector<std::string> quoted;
            for (size_t q = line.find('"'); q != std::string::npos && quoted.size() < 2;
                 q = line.find('"', line.find('"', q + 1) + 1)) {
                quoted.push_back(line.substr(q + 1, line.find('"', q + 1) - q - 1));
            }
            ASSERT_EQ(quoted.size(), 2u) << line;
            const std::string from = quoted[0], to = quoted[1];
            const std::string folder = fs::path(to).parent_path().string();
            renamed.insert(fs::path(to).filename().string());
            bool before = false;
            for (const auto& entry : synced) {
                before = before || entry.second == from;
            }
            EXPECT_TRUE(before) << from << " was renamed onto " << to << " unflushed";
            lastRenameInto[folder] = i;
        }
        EXPECT_EQ(renamed, c.renamed);
        for (const auto& [folder, index] : lastRenameInto) {
            bool after = false;
            for (const auto& [line, path] : synced) {
                after = after || (line > index && path == folder);
            }
            EXPECT_TRUE(after) << "the folder " << folder << " was not flushed after the rename";
        }
        for (const std::string& name : c.inPlace) {
            bool flushed = false;
            for (const auto& entry : synced) {
                flushed = flushed || fs::path(entry.second).filename() == name;
            }
            EXPECT_TRUE(flushed) << name << " was not flushed after its copy";
        }
    }
#endif
}

// Outputs that a rename cannot simply replace, and names near the limits:
// a file with several hard links keeps its links and its old content until
// the new content is whole (then it is copied back into the file), in both
// programs and for the layout file; a name of up to 255 bytes, which can be
// created, can be written (the temporary gets a short name of its own); a
// folder that allows no new file is named as the reason when the file in it
// could be written but not replaced safely; and a file bound over its name
// (a mount point) is written in place the same way as a hard-linked file,
// since no rename can replace it.
TEST(OutputSafety, LinkedMountedLongNamedAndReadOnlyFolderOutputs) {
#if !defined(__linux__)
    GTEST_SKIP() << "hard links, mounts, other users and the fault library: Linux only here";
#else
    struct Case {
        const char* name;
        // Prepares the folder (mounts go into `mounts`); a reason to skip,
        // or empty.
        std::function<std::string(const TempDir&, std::vector<std::unique_ptr<TestMount>>&)> setUp;
        std::string command; // for /bin/sh; $C is corvane, $I corvane-inspect, $U runs as nobody
        std::string failClose;
        std::string fault;
        int status;
        std::string line;
        // name -> "image", "chunk", "layout", "atr" (what a sound run writes),
        // or "=TEXT"
        std::map<std::string, std::string> changes;
    };
    const auto none = [](const TempDir&, std::vector<std::unique_ptr<TestMount>>&) {
        return std::string();
    };
    const auto linked = [](const TempDir& dir, std::vector<std::unique_ptr<TestMount>>&) {
        WriteFile(dir / "h.img", "precious\n");
        fs::create_hard_link(dir / "h.img", dir / "h2.img");
        return std::string();
    };
    const auto fullDisk = [](const TempDir& dir, std::vector<std::unique_ptr<TestMount>>& mounts) {
        mounts.emplace_back(new TestMount(dir / "mnt", "-t tmpfs -o size=1m corvane-test"));
        if (!mounts.back()->Mounted()) {
            return std::string("cannot mount a size-limited tmpfs here (root and Linux only)");
        }
        WriteFile(dir / "mnt/h.atr", "precious\n");
        fs::create_hard_link(dir / "mnt/h.atr", dir / "mnt/h2.atr");
        return std::string();
    };
    const auto readOnly = [](const TempDir& dir, std::vector<std::unique_ptr<TestMount>>&) {
        // The user nobody may write rod/img and out/, not rod/ itself.
        fs::create_directory(dir / "rod");
        fs::create_directory(dir / "out");
        for (const char* name : {"rod/img", "rod/layout.txt", "rod/x.atr"}) {
            WriteFile(dir / name, "the earlier file");
            fs::permissions(dir / name, fs::perms(0666));
        }
        fs::permissions(dir / "rod", fs::perms(0555));
        fs::permissions(dir / "out", fs::perms(0777));
        fs::permissions(dir.Path(), fs::perms(0755));
        if (geteuid() == 0 &&
            RunCommand("setpriv --reuid=65534 --regid=65534 --clear-groups test -x " +
                       ShellQuote(CORVANE_BINARY) + " -a -r " + ShellQuote(dir / "a.atr") +
                       " -a -w " + ShellQuote(dir / "out"))
                    .status != 0) {
            return std::string("the user nobody cannot run the programs here (setpriv, folders)");
        }
        return std::string();
    };
    const auto bound = [](const TempDir& dir, std::vector<std::unique_ptr<TestMount>>& mounts) {
#if defined(CORVANE_TESTS_EMULATED)
        // A file bound over its name on its own file system is known by the
        // mount it lies in (statx's mount id), which qemu-user does not
        // hand on to the program it runs.
        (void)dir;
        (void)mounts;
        return std::string("qemu-user does not report the mount a file lies in");
#endif
        WriteFile(dir / "src.bin", "the earlier file");
        WriteFile(dir / "tgt.bin", "the file under the mount");
        mounts.emplace_back(
            new TestMount(dir / "tgt.bin", "--bind " + ShellQuote(dir / "src.bin")));
        if (!mounts.back()->Mounted()) {
            return std::string("cannot make a bind mount here (root and Linux only)");
        }
        return std::string();
    };
    const std::string n252 = std::string(248, 'n') + ".img";
    const std::string n255 = std::string(251, 'n') + ".img";
    const std::string base251 = std::string(251, 'c');
    const std::string atr255 = std::string(251, 'e') + ".atr";
    const std::string layout255 = std::string(251, 'l') + ".txt";
    const std::string noNewFile =
        ": the folder allows no new file, which replacing it safely needs";
    const Case cases[] = {
        {"an image with two hard links: both names hold the new image",
         linked,
         "$C list.txt h.img",
         "",
         "",
         0,
         "successfully created h.img",
         {{"h.img", "image"}, {"h2.img", "image"}}},
        {"an image with two hard links whose close fails: both keep the old content",
         linked,
         "$C list.txt h.img",
         "h.img*",
         "",
         1,
         "error writing h.img",
         {}},
        {"a layout file with two hard links, a signal as it is written",
         linked,
         "$C -l h.img list.txt cd.img",
         "",
         "close h.img* signal 15",
         128 + SIGTERM,
         "",
         {}},
        {"extract onto a file with two hard links on a full disk",
         fullDisk,
         "$I extract -f src.img 1 1A mnt/h.atr",
         "",
         "",
         2,
         "",
         {}},
        {"extract onto a file with two hard links, a signal as it is written",
         linked,
         "$I extract -f src.img 1 1A h.img",
         "",
         "close h.img* signal 2",
         128 + SIGINT,
         "",
         {}},
        {"extract onto a file with two hard links",
         linked,
         "$I extract -f src.img 1 1A h.img",
         "",
         "",
         0,
         "",
         {{"h.img", "atr"}, {"h2.img", "atr"}}},
        {"a 252-byte image name",
         none,
         "$C list.txt " + n252,
         "",
         "",
         0,
         "successfully created " + n252,
         {{n252, "image"}}},
        {"a 255-byte image name",
         none,
         "$C list.txt " + n255,
         "",
         "",
         0,
         "successfully created " + n255,
         {{n255, "image"}}},
        {"255-byte chunk names",
         none,
         "$C -s list.txt " + base251,
         "",
         "",
         0,
         "successfully created " + base251 + ".xxx",
         {{base251 + ".000", "chunk"}}},
        {"a 255-byte layout file name",
         none,
         "$C -l " + layout255 + " list.txt cd.img",
         "",
         "",
         0,
         "creating layout file " + layout255,
         {{"cd.img", "image"}, {layout255, "layout"}}},
        {"a 255-byte extracted ATR name",
         none,
         "$I extract src.img 1 1A " + atr255,
         "",
         "",
         0,
         "",
         {{atr255, "atr"}}},
        {"an image in a folder that allows no new file",
         readOnly,
         "$U $C list.txt rod/img",
         "",
         "",
         1,
         "error creating rod/img" + noNewFile,
         {}},
        {"a layout file in a folder that allows no new file",
         readOnly,
         "$U $C -l rod/layout.txt list.txt out/cd.img",
         "",
         "",
         0,
         "unable to create partition list file rod/layout.txt" + noNewFile,
         {{"out/cd.img", "image"}}},
        {"an extracted ATR in a folder that allows no new file",
         readOnly,
         "$U $I extract -f src.img 1 1A rod/x.atr",
         "",
         "",
         2,
         "corvane-inspect: rod/x.atr" + noNewFile,
         {}},
        {"an image bound over its name: written in place",
         bound,
         "$C list.txt tgt.bin",
         "",
         "",
         0,
         "successfully created tgt.bin",
         {{"src.bin", "image"}, {"tgt.bin", "image"}}},
        {"an image bound over its name whose close fails: the earlier file stays",
         bound,
         "$C list.txt tgt.bin",
         "tgt.bin*",
         "",
         1,
         "error writing tgt.bin",
         {}},
        {"an extracted ATR bound over its name",
         bound,
         "$I extract -f src.img 1 1A tgt.bin",
         "",
         "",
         0,
         "",
         {{"src.bin", "atr"}, {"tgt.bin", "atr"}}},
    };
    // What sound runs write. The ATR is larger than the full disk's 1 MiB.
    AtrSpec large;
    large.sectors = 12000;
    TempDir reference;
    MakeAtr(reference / "a.atr", large);
    WriteFile(reference / "list.txt", "a.atr\n");
    const std::string ref = reference.Path().string();
    ASSERT_EQ(RunCorvane({"-l", "layout.txt", "list.txt", "cd.img"}, ref).status, 0);
    ASSERT_EQ(RunCorvane({"-s", "list.txt", "cd"}, ref).status, 0);
    const std::map<std::string, std::string> fresh = {
        {"image", ReadFile(reference / "cd.img")},
        {"chunk", ReadFile(reference / "cd.000")},
        {"layout", ReadFile(reference / "layout.txt")},
        {"atr", ReadFile(reference / "a.atr")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        MakeAtr(dir / "a.atr", large);
        WriteFile(dir / "list.txt", "a.atr\n");
        ASSERT_EQ(RunCorvane({"list.txt", "src.img"}, dir.Path().string()).status, 0);
        std::vector<std::unique_ptr<TestMount>> mounts;
        const std::string skip = c.setUp(dir, mounts);
        if (!skip.empty()) {
            GTEST_SKIP() << skip;
        }
        const std::map<std::string, std::string> before = Snapshot(dir.Path());
        RunResult r;
        {
            std::optional<FailingClose> failing;
            std::optional<InjectedFault> fault;
            if (!c.failClose.empty()) {
                failing.emplace(c.failClose);
            }
            if (!c.fault.empty()) {
                fault.emplace(c.fault);
            }
            std::string why = failing ? failing->SkipReason() : "";
            if (why.empty() && fault) {
                why = fault->SkipReason();
            }
            if (!why.empty()) {
                GTEST_SKIP() << why;
            }
            r = RunCommand("C=" + ShellQuote(CORVANE_BINARY) +
                               "; I=" + ShellQuote(CORVANE_INSPECT_BINARY) + "; U=" +
                               (geteuid() == 0 ? "'setpriv --reuid=65534 --regid=65534 "
                                                 "--clear-groups'"
                                               : "''") +
                               "; " + c.command,
                           dir.Path().string());
        }
        EXPECT_EQ(r.status, c.status) << r.out << r.err;
        if (!c.line.empty()) {
            EXPECT_TRUE(HasLine(r, c.line)) << "no line \"" << c.line << "\" in:\n"
                                            << r.out << r.err;
        }
        std::map<std::string, std::string> expected = before;
        for (const auto& [name, what] : c.changes) {
            expected[name] = what[0] == '=' ? what.substr(1) : fresh.at(what);
        }
        const std::map<std::string, std::string> after = Snapshot(dir.Path());
        for (const auto& [name, content] : expected) {
            EXPECT_TRUE(after.count(name) && after.at(name) == content)
                << name << (after.count(name) ? " holds other bytes" : " is gone");
        }
        for (const auto& entry : after) {
            EXPECT_TRUE(expected.count(entry.first)) << entry.first << " was left by the run";
        }
    }
#endif
}

// A split image of two chunks (just over 1 GiB, from sparse ATRs), with a
// fault at its commit: a signal as the first chunk is renamed is answered
// after both chunks and the layout file are in place; a chunk name taken by
// another file before the commit stops it before any chunk is replaced; a
// rename that fails midway says which chunks are new. No temporary is left.
TEST(OutputSafety, ATwoChunkImageOverAGiBIsPutInPlaceWholeOrNotAtAll) {
#if !defined(__linux__)
    GTEST_SKIP() << "the fault library (LD_PRELOAD) is Linux only";
#else
    struct Case {
        const char* name;
        std::string fault;
        int status;
        std::string line;
        bool newChunk000, newChunk001, newLayout;
        bool otherOn001; // another program's file is cd.img.001 afterwards
    };
    const Case cases[] = {
        {"a signal as the first chunk is renamed", "rename cd.img.000 signal 15", 128 + SIGTERM,
         "interrupted after the new image was put in place", true, true, true, false},
        {"chunk 001's name taken by another file before the commit",
         "close layout.txt.*.tmp move other.txt cd.img.001", 1, "error writing cd.img.001", false,
         false, false, true},
        {"the rename of chunk 001 fails", "rename cd.img.001 fail", 1,
         "error writing cd.img.001: the chunks before it are new, it and those after it as they "
         "were",
         true, false, false, false},
    };
    TempDir dir;
    AtrSpec largest;
    largest.sectorSize = 256;
    largest.sectors = (1u << 18) - 2;
    MakeAtr(dir / "big.atr", largest);
    // 17 images of 131,071 sectors pass the 2,097,152 sectors of a chunk.
    WriteFile(dir / "list.txt", Repeat("big.atr\n", 17));
    // The layout file of the image, written with the image to the null
    // device.
    ASSERT_EQ(RunProgram(CORVANE_BINARY, {"-l", "expected.txt", "list.txt", kNullDevice},
                         dir.Path().string())
                  .status,
              0);
    const std::string layout = ReadFile(dir / "expected.txt");
    const std::string earlier000 = EarlierFirstChunk();
    const std::string earlier001(512, '\0');
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        WriteFile(dir / "cd.img.000", earlier000);
        WriteFile(dir / "cd.img.001", earlier001);
        WriteFile(dir / "layout.txt", "the earlier layout");
        WriteFile(dir / "other.txt", "another program's file");
        RunResult r;
        {
            InjectedFault fault(c.fault);
            if (!fault.SkipReason().empty()) {
                GTEST_SKIP() << fault.SkipReason();
            }
            r = RunProgram(CORVANE_BINARY, {"-s", "-l", "layout.txt", "list.txt", "cd.img"},
                           dir.Path().string());
        }
        EXPECT_EQ(r.status, c.status) << r.out << r.err;
        EXPECT_TRUE(HasLine(r, c.line)) << "no line \"" << c.line << "\" in:\n" << r.out;
        if (c.newChunk000) {
            EXPECT_EQ(fs::file_size(dir / "cd.img.000"), 1u << 30);
        } else {
            EXPECT_TRUE(ReadFile(dir / "cd.img.000") == earlier000);
        }
        if (c.newChunk001) {
            ExpectImageSound("cd.img", 0, dir.Path().string());
        } else {
            EXPECT_EQ(ReadFile(dir / "cd.img.001"),
                      c.otherOn001 ? "another program's file" : earlier001);
        }
        EXPECT_EQ(ReadFile(dir / "layout.txt"), c.newLayout ? layout : "the earlier layout");
        std::set<std::string> expected = {"big.atr",    "list.txt",   "expected.txt",
                                          "cd.img.000", "cd.img.001", "layout.txt"};
        if (!c.otherOn001) {
            expected.insert("other.txt");
        }
        EXPECT_EQ(DirectoryEntries(dir.Path()), expected);
    }
#endif
}
