// SPDX-License-Identifier: MIT
// Hostile conditions: full disks, outputs that cannot be created, inputs that
// are not regular files or change while the image is written, outputs that
// would overwrite an input, and file lists of garbage. Every case must end
// with one clear line and the right status, never claim success for an
// image that did not reach the disk, and leave every input as it was.

#include "TestSupport.h"

#include "driver/ImageRun.h"
#include "driver/corvane.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <random>
#include <set>
#include <string>
#include <system_error>
#include <vector>

#if !defined(_WIN32)
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

using namespace testsupport;

namespace {

const char kSuccessPrefix[] = "successfully created";
const char kNoValidImages[] = "no valid ATR images found, exiting";

// The smallest image the tool accepts (3 sectors); it still takes 361.
AtrSpec Small(uint8_t seed) {
    AtrSpec spec;
    spec.sectors = 3;
    spec.seed = seed;
    return spec;
}

// Big enough that the image no longer fits the writer's buffer, so a full
// disk shows in the middle of the writing and not only at the close. Only
// the Linux cases use it.
[[maybe_unused]] AtrSpec Large() {
    AtrSpec spec;
    spec.sectors = 12000; // 1.5 MiB of data
    spec.seed = 9;
    return spec;
}

bool HasSuccessLine(const std::vector<std::string>& lines) {
    return std::any_of(lines.begin(), lines.end(),
                       [](const std::string& line) { return line.rfind(kSuccessPrefix, 0) == 0; });
}

std::vector<std::string> LinesAfter(const std::vector<std::string>& lines,
                                    const std::string& marker) {
    auto it = std::find(lines.begin(), lines.end(), marker);
    return it == lines.end() ? std::vector<std::string>()
                             : std::vector<std::string>(it + 1, lines.end());
}

// The contents of every input of a run, taken before it, to show afterwards
// that the run changed none of them.
class InputSnapshot {
public:
    explicit InputSnapshot(const std::vector<std::string>& paths) {
        for (const std::string& path : paths) {
            fContents[path] = ReadFile(path);
        }
    }
    void ExpectUnchanged() const {
        for (const auto& [path, content] : fContents) {
            std::error_code ec;
            EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(path, ec))) << path;
            EXPECT_TRUE(ReadFile(path) == content) << path << " was changed";
        }
    }

private:
    std::map<std::string, std::string> fContents;
};

// The common end of every failing run through the binary: the message as
// the last line, nothing on standard error (no failed internal check), and
// no success line.
void ExpectFailure(const RunResult& r, const std::string& lastLine) {
    std::vector<std::string> lines = r.Lines();
    EXPECT_EQ(r.status, 1) << r.out;
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines.back(), lastLine) << r.out;
    EXPECT_EQ(std::count(lines.begin(), lines.end(), lastLine), 1) << r.out;
    EXPECT_FALSE(HasSuccessLine(lines)) << r.out;
    EXPECT_EQ(r.err, "");
}

// A directory holding a.atr, b.atr and list.txt naming both.
struct TwoImageRun {
    TempDir dir;
    TwoImageRun() {
        MakeAtr(dir / "a.atr", Small(1));
        MakeAtr(dir / "b.atr", Small(2));
        WriteFile(dir / "list.txt", "a.atr\nb.atr\n");
    }
    std::vector<std::string> Inputs() const {
        return {dir / "a.atr", dir / "b.atr", dir / "list.txt"};
    }
    std::string Cwd() const { return dir.Path().string(); }
};

// Both phases in this process, with a hook between the check of the images
// and the writing, where the tests change the files under the tool's feet.
struct InProcessResult {
    int status = -1;
    std::vector<std::string> lines;
};

InProcessResult RunInProcess(
    const Settings& settings, const std::function<void()>& betweenPhases = [] {}) {
    testing::internal::CaptureStdout();
    std::vector<RCPtr<CDBlock>> atrlist;
    int num_images = 0;
    int num_lists = 0;
    ReadFileList(settings.fileListName.c_str(), atrlist, num_images, num_lists);
    betweenPhases();
    InProcessResult result;
    result.status = num_images == 0 ? 1 : BuildImage(atrlist, num_lists, settings);
    result.lines = SplitLines(testing::internal::GetCapturedStdout());
    return result;
}

void ExpectFailure(const InProcessResult& r, const std::string& lastLine) {
    EXPECT_EQ(r.status, 1);
    ASSERT_FALSE(r.lines.empty());
    EXPECT_EQ(r.lines.back(), lastLine);
    EXPECT_EQ(std::count(r.lines.begin(), r.lines.end(), lastLine), 1);
    EXPECT_FALSE(HasSuccessLine(r.lines));
}

#if defined(__linux__) && defined(CORVANE_RENAME_ON_CLOSE_LIBRARY)
// While the object lives, every program a test runs renames `from` to `to`
// right after it first closes a file whose base name matches `pattern`
// (rename_on_close_shim.cpp, preloaded).
class RenameOnClose {
public:
    RenameOnClose(const std::string& pattern, const std::string& from, const std::string& to) {
        const char* asan = std::getenv("ASAN_OPTIONS");
        // A sanitized program wants its runtime loaded first; the preloaded
        // library comes before it, which is sound here (it is not sanitized).
#if defined(CORVANE_PRELOAD_THROUGH_QEMU)
        // Under an emulator only the emulated program may load the library.
        Set("QEMU_SET_ENV", "LD_PRELOAD=" CORVANE_RENAME_ON_CLOSE_LIBRARY);
#else
        Set("LD_PRELOAD", CORVANE_RENAME_ON_CLOSE_LIBRARY);
#endif
        Set("CORVANE_RENAME_ON_CLOSE", pattern);
        Set("CORVANE_RENAME_FROM", from);
        Set("CORVANE_RENAME_TO", to);
        Set("ASAN_OPTIONS", std::string(asan ? asan : "") + (asan && *asan ? ":" : "") +
                                "verify_asan_link_order=0");
    }
    ~RenameOnClose() {
        for (const auto& [name, value] : fSaved) {
            if (value.first) {
                setenv(name.c_str(), value.second.c_str(), 1);
            } else {
                unsetenv(name.c_str());
            }
        }
    }
    RenameOnClose(const RenameOnClose&) = delete;
    RenameOnClose& operator=(const RenameOnClose&) = delete;

private:
    void Set(const std::string& name, const std::string& value) {
        const char* old = std::getenv(name.c_str());
        fSaved[name] = {old != nullptr, old ? old : ""};
        setenv(name.c_str(), value.c_str(), 1);
    }
    std::map<std::string, std::pair<bool, std::string>> fSaved;
};
#endif

} // namespace

// ---------------------------------------------------------------------------
// Full disks

TEST(FaultInjection, FullDeviceEndsTheRunWithAWriteError) {
    // Small: every byte waits in the buffer, so the failing close must be
    // noticed. Large: the buffer runs over and a write fails on the way.
    for (const AtrSpec& spec : {Small(1), Large()}) {
        SCOPED_TRACE(spec.sectors);
        TempDir dir;
        const std::string why = MakeFullDevice(dir / "full");
        if (!why.empty()) {
            GTEST_SKIP() << why;
        }
        MakeAtr(dir / "a.atr", spec);
        WriteFile(dir / "list.txt", "a.atr\n");
        InputSnapshot inputs({dir / "a.atr", dir / "list.txt"});
        RunResult r = RunCorvane({"list.txt", "full"}, dir.Path().string());
        ExpectFailure(r, "error writing full");
        EXPECT_EQ(LinesAfter(r.Lines(), "creating image"),
                  std::vector<std::string>{"error writing full"});
        inputs.ExpectUnchanged();
    }
}

TEST(FaultInjection, SmallFileSystemFillsUpWhileWritingOrAtTheClose) {
#if defined(__linux__)
    struct Case {
        const char* name;
        AtrSpec image;
        const char* size;
        int copies; // lines of the file list, each naming the image
    };
    const Case cases[] = {
        // 768,000 bytes stay in the writer's buffer until the final close.
        {"full at the final close", Small(1), "size=256k", 1},
        // More than the buffer: the disk fills up in the middle.
        {"full in the middle", Large(), "size=512k", 1},
        // Forty images, 7.4 MB, on 1 MiB: where the file system reserves
        // room, the image is refused before its first byte, so no progress
        // line comes before the error.
        {"no room for the planned image", Small(1), "size=1m", 40},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        TestMount mount(dir / "mnt", std::string("-t tmpfs -o ") + c.size + " corvane-test");
        if (!mount.Mounted()) {
            GTEST_SKIP() << "cannot mount a size-limited tmpfs here";
        }
        MakeAtr(dir / "a.atr", c.image);
        WriteFile(dir / "list.txt", Repeat("a.atr\n", c.copies));
        InputSnapshot inputs({dir / "a.atr", dir / "list.txt"});
        RunResult r = RunCorvane({"list.txt", "mnt/cd.img"}, dir.Path().string());
        ExpectFailure(r, "error writing mnt/cd.img");
        EXPECT_EQ(LinesAfter(r.Lines(), "creating image"),
                  std::vector<std::string>{"error writing mnt/cd.img"});
        inputs.ExpectUnchanged();
    }
#else
    GTEST_SKIP() << "size-limited file systems are only tried on Linux";
#endif
}

TEST(FaultInjection, SmallFileSystemFailsAtAChunkSwitch) {
#if defined(__linux__)
    // Chunks of 256 sectors (128 KiB): a 1500-sector image needs six. The
    // first file system takes one chunk and part of the next, so closing
    // chunk 001 at the switch fails; the second allows two files only, so
    // creating chunk 002 fails.
    struct Case {
        const char* options;
        const char* failure;
    };
    const Case cases[] = {
        {"size=200k", "error writing %s/cd.img.001"},
        {"size=4m,nr_inodes=3", "error creating %s/cd.img.002"},
    };
    TempDir reference;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.options);
        TempDir dir;
        TestMount mount(dir / "mnt", std::string("-t tmpfs -o ") + c.options + " corvane-test");
        if (!mount.Mounted()) {
            GTEST_SKIP() << "cannot mount a size-limited tmpfs here";
        }
        MakeAtr(dir / "a.atr", Small(1));
        MakeAtr(dir / "b.atr", Small(2));
        WriteFile(dir / "list.txt", (dir / "a.atr") + "\n" + (dir / "b.atr") + "\n");
        InputSnapshot inputs({dir / "a.atr", dir / "b.atr", dir / "list.txt"});

        Settings settings;
        settings.split = true;
        settings.sectorsPerChunk = 256;
        settings.fileListName = dir / "list.txt";
        settings.imageName = reference / "cd.img";
        ASSERT_EQ(RunInProcess(settings).status, 0);

        settings.imageName = dir / "mnt/cd.img";
        settings.layoutRequested = true;
        settings.layoutFileName = dir / "layout.txt";
        InProcessResult r = RunInProcess(settings);
        char failure[512];
        std::snprintf(failure, sizeof failure, c.failure, (dir / "mnt").c_str());
        ExpectFailure(r, failure);
        EXPECT_EQ(LinesAfter(r.lines, "creating image"), std::vector<std::string>{failure});
        // A failed image leaves no chunk, complete or not, and no temporary
        // file; no layout file is written for it.
        EXPECT_TRUE(fs::is_empty(dir / "mnt"));
        EXPECT_FALSE(fs::exists(dir / "layout.txt"));
        inputs.ExpectUnchanged();
    }
#else
    GTEST_SKIP() << "size-limited file systems are only tried on Linux";
#endif
}

// ---------------------------------------------------------------------------
// Outputs that cannot be created

TEST(FaultInjection, ImageThatCannotBeCreatedFailsAtTheFirstWrite) {
    struct Case {
        std::vector<std::string> args;
        const char* message;
    };
    const Case cases[] = {
        {{"list.txt", "missing/cd.img"}, "error creating missing/cd.img"},
        {{"-s", "list.txt", "missing/cd"}, "error creating missing/cd.000"},
        {{"list.txt", "outdir"}, "error creating outdir"},
        {{"-s", "list.txt", "chunk"}, "error creating chunk.000"},
        {{"list.txt", "a.atr/cd.img"}, "error creating a.atr/cd.img"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.message);
        TwoImageRun run;
        fs::create_directory(run.dir / "outdir");
        fs::create_directory(run.dir / "chunk.000");
        InputSnapshot inputs(run.Inputs());
        RunResult r = RunCorvane(c.args, run.Cwd());
        ExpectFailure(r, c.message);
        EXPECT_EQ(LinesAfter(r.Lines(), "creating image"), std::vector<std::string>{c.message});
        EXPECT_TRUE(fs::is_empty(run.dir / "outdir"));
        EXPECT_TRUE(fs::is_empty(run.dir / "chunk.000"));
        EXPECT_FALSE(fs::exists(run.dir / "missing"));
        inputs.ExpectUnchanged();
    }
}

// ---------------------------------------------------------------------------
// Image paths that are not regular files, or change before they are copied

TEST(FaultInjection, ImagePathsThatAreNotRegularFilesAreRefusedWithoutBlocking) {
#if !defined(_WIN32)
    TempDir dir;
    fs::create_directory(dir / "dir.atr");
    HarmlessFifo fifo(dir / "fifo.atr");
    ASSERT_TRUE(fifo.Ready());
    MakeAtr(dir / "a.atr", Small(1));
    const std::vector<std::string> refusals = {
        "dir.atr : error opening dir.atr",
        "fifo.atr : error opening fifo.atr",
        "/dev/null : error opening /dev/null",
    };

    // Alone they leave no valid image; with a valid one the run goes on.
    WriteFile(dir / "only.txt", "dir.atr\nfifo.atr\n/dev/null\n");
    WriteFile(dir / "mixed.txt", "dir.atr\nfifo.atr\n/dev/null\na.atr\n");
    InputSnapshot inputs({dir / "a.atr", dir / "only.txt", dir / "mixed.txt"});

    RunResult only = RunCorvane({"only.txt", "cd.img"}, dir.Path().string());
    ExpectFailure(only, kNoValidImages);
    std::vector<std::string> expected = {"checking images..."};
    expected.insert(expected.end(), refusals.begin(), refusals.end());
    expected.push_back(kNoValidImages);
    std::vector<std::string> onlyLines = only.Lines();
    ASSERT_GE(onlyLines.size(), kBanner.size());
    EXPECT_EQ(std::vector<std::string>(onlyLines.begin() + kBanner.size(), onlyLines.end()),
              expected);
    EXPECT_FALSE(fs::exists(dir / "cd.img"));

    fifo.Refill();
    RunResult mixed = RunCorvane({"mixed.txt", "cd.img"}, dir.Path().string());
    EXPECT_EQ(mixed.status, 0) << mixed.out;
    std::vector<std::string> lines = mixed.Lines();
    ASSERT_GE(lines.size(), 7u);
    EXPECT_EQ(std::vector<std::string>(lines.begin() + 4, lines.begin() + 7), refusals);
    EXPECT_EQ(std::vector<std::string>(lines.end() - 2, lines.end()),
              (std::vector<std::string>{
                  "successfully created cd.img",
                  "3 of 4 listed images were left out (see above); -e stops instead"}));
    EXPECT_EQ(ReadBytes(dir / "cd.img").size(), 1200u * 512);
    EXPECT_TRUE(fs::is_directory(dir / "dir.atr"));
    inputs.ExpectUnchanged();
#else
    GTEST_SKIP() << "FIFOs are a POSIX feature";
#endif
}

// Three images of 361 sectors; b.atr changes after the check. The run ends
// at b with the message alone, leaves nothing of what it wrote (no image
// under its name, no temporary), writes no layout file and changes nothing
// else.
TEST(FaultInjection, ImageThatChangesBetweenCheckAndWriteEndsTheRun) {
    struct Case {
        const char* name;
        std::function<void(const std::string&)> change;
        const char* message; // followed by the path
    };
    std::vector<Case> cases = {
        {"one byte shorter", [](const std::string& p) { fs::resize_file(p, fs::file_size(p) - 1); },
         "error reading "},
        {"emptied", [](const std::string& p) { fs::resize_file(p, 0); }, "error reading "},
        {"removed", [](const std::string& p) { fs::remove(p); }, "error opening "},
        {"moved to another name", [](const std::string& p) { fs::rename(p, p + ".moved"); },
         "error opening "},
        {"replaced by a directory",
         [](const std::string& p) {
             fs::remove(p);
             fs::create_directory(p);
         },
         "error opening "},
    };
#if !defined(_WIN32)
    std::vector<std::unique_ptr<HarmlessFifo>> fifos;
    cases.push_back({"replaced by a FIFO",
                     [&fifos](const std::string& p) {
                         fs::remove(p);
                         fifos.push_back(std::make_unique<HarmlessFifo>(p));
                         ASSERT_TRUE(fifos.back()->Ready());
                     },
                     "error opening "});
#endif
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        const std::string a = dir / "a.atr";
        const std::string b = dir / "b.atr";
        const std::string cc = dir / "c.atr";
        MakeAtr(a, Small(1));
        MakeAtr(b, Small(2));
        MakeAtr(cc, Small(3));
        WriteFile(dir / "list.txt", a + "\n" + b + "\n" + cc + "\n");
        InputSnapshot untouched({a, cc, dir / "list.txt"});

        Settings settings;
        settings.fileListName = dir / "list.txt";
        settings.imageName = dir / "whole.img";
        // The image the unchanged inputs give, for what the failed run wrote.
        ASSERT_EQ(RunInProcess(settings).status, 0);
        const std::vector<uint8_t> whole = ReadBytes(dir / "whole.img");
        ASSERT_EQ(whole.size(), 1728u * 512);

        settings.imageName = dir / "cd.img";
        settings.layoutRequested = true;
        settings.layoutFileName = dir / "layout.txt";
        InProcessResult r = RunInProcess(settings, [&] { c.change(b); });
        const std::string message = c.message + b;
        ExpectFailure(r, message);
        EXPECT_EQ(r.lines, (std::vector<std::string>{"calculating image layout",
                                                     "total image size is 1MB (432 CD sectors)",
                                                     "creating image", message}));
        for (const std::string& name : DirectoryEntries(dir.Path())) {
            EXPECT_TRUE(name.rfind("cd.img", 0) != 0 && name.rfind("layout.txt", 0) != 0)
                << name << " is left after the failure";
        }
        untouched.ExpectUnchanged();
    }
}

// An image is copied from the file its name leads to when it is copied, as
// if it were opened again then: a file renamed over it after the check (an
// image of the same size, other data) is the one copied, not the file that
// was checked and is still open.
TEST(FaultInjection, ImageReplacedAfterTheCheckIsCopiedFromItsNewFile) {
    TempDir dir;
    const std::string a = dir / "a.atr";
    const std::string b = dir / "b.atr";
    MakeAtr(a, Small(1));
    MakeAtr(b, Small(2));
    MakeAtr(dir / "new.atr", Small(7));
    WriteFile(dir / "list.txt", a + "\n" + b + "\n");

    Settings settings;
    settings.fileListName = dir / "list.txt";
    settings.imageName = dir / "cd.img";
    InProcessResult r = RunInProcess(settings, [&] { fs::rename(dir / "new.atr", b); });
    ASSERT_EQ(r.status, 0);
    // The image of a list whose b.atr always had the new data.
    settings.imageName = dir / "expected.img";
    ASSERT_EQ(RunInProcess(settings).status, 0);
    EXPECT_TRUE(ReadBytes(dir / "cd.img") == ReadBytes(dir / "expected.img"));
}

// A name that leads to another file by the time its image is copied (here
// the last of 61, replaced right after the first image's copy closes its
// file) is copied from that file only when it fits the plan: its header
// gives the same sector size and count, and it is none of the run's
// outputs. Anything else ends the run before the image is put in place.
TEST(FaultInjection, ANameThatLeadsToAnotherFileWhenCopiedMustFitThePlan) {
#if !defined(__linux__) || !defined(CORVANE_RENAME_ON_CLOSE_LIBRARY)
    GTEST_SKIP() << "the file is replaced by a preloaded library (LD_PRELOAD): Linux only";
#else
    struct Case {
        const char* name;
        // Makes "swap", which replaces z.atr; may make more.
        std::function<void(const TempDir&)> make;
        std::vector<std::string> args;
        bool fits; // the image is copied from the new file
    };
    auto atr = [](uint32_t sectors, uint32_t sectorSize, uint8_t seed) {
        AtrSpec spec;
        spec.sectors = sectors;
        spec.sectorSize = sectorSize;
        spec.seed = seed;
        return spec;
    };
    const std::vector<std::string> plain = {"list.txt", "out.img"};
    const Case cases[] = {
        {"a link to the earlier CD image",
         [](const TempDir& d) { fs::create_symlink("out.img", d / "swap"); }, plain, false},
        {"an image of 1,040 sectors",
         [&](const TempDir& d) { MakeAtr(d / "swap", atr(1040, 128, 5)); }, plain, false},
        {"an image of as many 256-byte sectors",
         [&](const TempDir& d) { MakeAtr(d / "swap", atr(720, 256, 5)); }, plain, false},
        {"not an image", [](const TempDir& d) { WriteFile(d / "swap", "notes"); }, plain, false},
        {"a link to an image that is the image file's name",
         [&](const TempDir& d) {
             MakeAtr(d / "out.atr", atr(720, 128, 6));
             fs::create_symlink("out.atr", d / "swap");
         },
         {"list.txt", "out.atr"},
         false},
        {"a link to an image that is the layout file's name",
         [&](const TempDir& d) {
             MakeAtr(d / "lay.atr", atr(720, 128, 6));
             fs::create_symlink("lay.atr", d / "swap");
         },
         {"-L", "lay.atr", "list.txt", "out.img"},
         false},
        {"an image of the same size and other data",
         [&](const TempDir& d) { MakeAtr(d / "swap", atr(720, 128, 7)); }, plain, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        std::string list;
        for (int i = 0; i < 60; ++i) {
            char name[16];
            std::snprintf(name, sizeof name, "a%02d.atr", i);
            MakeAtr(dir / name, atr(720, 128, static_cast<uint8_t>(i)));
            list += std::string(name) + "\n";
        }
        MakeAtr(dir / "z.atr", atr(720, 128, 99));
        WriteFile(dir / "list.txt", list + "z.atr\n");
        ASSERT_EQ(RunCorvane(plain, dir.Path().string()).status, 0);
        c.make(dir);
        std::map<std::string, std::string> before;
        for (const std::string& name : DirectoryEntries(dir.Path())) {
            before[name] = ReadFile(dir / name);
        }

        RunResult r;
        {
            RenameOnClose swap("a00.atr", dir / "swap", dir / "z.atr");
            r = RunProgram(CORVANE_BINARY, c.args, dir.Path().string());
        }
        std::map<std::string, std::string> after;
        for (const std::string& name : DirectoryEntries(dir.Path())) {
            after[name] = ReadFile(dir / name);
        }
        // What the swap itself changed.
        before["z.atr"] = before["swap"];
        before.erase("swap");
        if (!c.fits) {
            ExpectFailure(r, "error opening z.atr: it changed after it was checked");
            EXPECT_TRUE(after == before) << "a file was changed, or left by the run";
            continue;
        }
        EXPECT_EQ(r.status, 0) << r.out;
        // The image of the list as it is now, z.atr with the new data.
        ASSERT_EQ(RunCorvane({"list.txt", "now.img"}, dir.Path().string()).status, 0);
        EXPECT_TRUE(ReadBytes(dir / "out.img") == ReadBytes(dir / "now.img"));
    }
#endif
}

// Each name is checked close before its copy: no more than four images
// ahead of it, however many threads ready the copies. A file renamed over
// an image's name when the copy of an image five or more before it ends is
// the one copied (another with the same sector size and count) or ends the
// run (one of another count); a check made further ahead would still copy
// the file that was checked.
TEST(FaultInjection, ANameIsCheckedNoMoreThanFourImagesBeforeItsCopy) {
#if !defined(__linux__) || !defined(CORVANE_RENAME_ON_CLOSE_LIBRARY)
    GTEST_SKIP() << "the file is replaced by a preloaded library (LD_PRELOAD): Linux only";
#else
    struct Case {
        int ahead; // the replaced image, counted from the first
        bool fits; // the new file has the same 720 sectors of 128 bytes
    };
    const Case cases[] = {{5, true}, {5, false}, {6, false}, {11, true}, {11, false}};
    auto atr = [](uint32_t sectors, uint8_t seed) {
        AtrSpec spec;
        spec.sectors = sectors;
        spec.sectorSize = 128;
        spec.seed = seed;
        return spec;
    };
    auto name = [](int i) {
        char text[16];
        std::snprintf(text, sizeof text, "a%02d.atr", i);
        return std::string(text);
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.ahead) + (c.fits ? " fits" : " does not fit"));
        TempDir dir;
        std::string list;
        for (int i = 0; i < 12; ++i) {
            MakeAtr(dir / name(i), atr(720, static_cast<uint8_t>(i)));
            list += name(i) + "\n";
        }
        WriteFile(dir / "list.txt", list);
        MakeAtr(dir / "swap", atr(c.fits ? 720 : 1040, 99));
        const std::set<std::string> before = DirectoryEntries(dir.Path());
        RunResult r;
        {
            RenameOnClose swap("a00.atr", dir / "swap", dir / name(c.ahead));
            r = RunCorvane({"list.txt", "out.img"}, dir.Path().string());
        }
        if (!c.fits) {
            ExpectFailure(r,
                          "error opening " + name(c.ahead) + ": it changed after it was checked");
            std::set<std::string> after = DirectoryEntries(dir.Path());
            after.insert("swap");
            EXPECT_EQ(after, before) << "the run left a file";
            continue;
        }
        EXPECT_EQ(r.status, 0) << r.out;
        // The image of the list as it is now, with the new file's data.
        ASSERT_EQ(RunCorvane({"list.txt", "now.img"}, dir.Path().string()).status, 0);
        EXPECT_TRUE(ReadBytes(dir / "out.img") == ReadBytes(dir / "now.img"));
    }
#endif
}

// The run keeps the images it checked open for their copy, as many as its
// limit of open files allows beside the others it needs, and opens the rest
// again by name: the image is the same whether every file, some or none can
// be kept, and the outputs are still opened.
TEST(FaultInjection, ImagesBeyondTheOpenFilesTheRunMayKeepAreOpenedAgain) {
#if defined(_WIN32)
    GTEST_SKIP()
        << "Windows keeps no files open (too few C runtime descriptors), and has no ulimit";
#else
    TempDir dir;
    std::string list;
    for (int i = 0; i < 120; ++i) {
        const std::string name = "i" + std::to_string(i) + ".atr";
        MakeAtr(dir / name, Small(static_cast<uint8_t>(i)));
        list += (i > 0 && i % 50 == 0 ? "--\n" : "") + name + "\n";
    }
    WriteFile(dir / "list.txt", list);
    const std::string corvane = ShellQuote(CORVANE_BINARY);
    ASSERT_EQ(RunCommand(corvane + " -L all.txt list.txt all.img", dir.Path().string()).status, 0);
    const std::vector<uint8_t> all = ReadBytes(dir / "all.img");
    // 300 descriptors leave room to keep some of the images, 64 none.
    for (const char* limit : {"300", "64"}) {
        SCOPED_TRACE(limit);
        const std::string image = std::string("limit") + limit;
        RunResult r = RunCommand(std::string("ulimit -n ") + limit + " && " + corvane + " -L " +
                                     image + ".txt list.txt " + image + ".img",
                                 dir.Path().string());
        EXPECT_EQ(r.status, 0) << r.out;
        EXPECT_TRUE(ReadBytes(dir / (image + ".img")) == all);
        EXPECT_EQ(ReadFile(dir / (image + ".txt")), ReadFile(dir / "all.txt"));
    }
#endif
}

// A valid image is never left out because the run itself ran out of
// descriptors. The limits are set by the shell (ulimit -n) before corvane
// starts: with the check helpers started (every open is slowed by strace,
// so that the checks are seen waiting for the disk) and a limit of 12, the
// helpers' opens outnumber the free descriptors; with 261 descriptors
// inherited under a limit of 300, the files the run keeps for their copy
// use up what is left, and are given back. A limit that leaves no
// descriptor for an image at all (4: the standard streams and the list)
// is one line and status 1.
TEST(FaultInjection, RunningOutOfDescriptorsLeavesNoImageOut) {
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "a sanitized corvane's runtime needs descriptors of its own, and its leak "
                    "check does not run under strace";
#elif defined(_WIN32)
    GTEST_SKIP() << "the limits are set with ulimit, and Windows keeps no files open";
#elif defined(CORVANE_TESTS_EMULATED)
    GTEST_SKIP() << "under qemu-user the emulator's own descriptors count against the limit";
#else
    const bool haveStrace = RunCommand("command -v strace").status == 0;
    struct Case {
        const char* name;
        // For bash, with only the standard streams open below 10; $C is
        // corvane.
        std::string command;
        bool strace;
        std::string failure; // the one line of a failing run; empty: success
    };
    const Case cases[] = {
        {"the check helpers' opens beyond a limit of 12",
         "ulimit -n 12 && strace -f -o /dev/null -e trace=openat -e inject=openat:delay_enter=200 "
         "$C list.txt cd.img",
         true, ""},
        {"kept files beyond what 261 inherited descriptors leave of 300",
         "ulimit -n 300 && for fd in $(seq 10 270); do eval \"exec $fd<list.txt\"; done && "
         "$C list.txt cd.img",
         false, ""},
        {"a limit too low to run", "ulimit -n 4 && $C list.txt cd.img", false,
         "error opening i000.atr: too many open files; the limit of open files is too low to run "
         "(ulimit -n)"},
    };
    TempDir dir;
    std::string list;
    for (int i = 0; i < 400; ++i) {
        char name[16];
        std::snprintf(name, sizeof name, "i%03d.atr", i);
        MakeAtr(dir / name, Small(static_cast<uint8_t>(i)));
        list += std::string(name) + "\n";
    }
    WriteFile(dir / "list.txt", list);
    ASSERT_EQ(RunCorvane({"list.txt", "all.img"}, dir.Path().string()).status, 0);
    const std::vector<uint8_t> all = ReadBytes(dir / "all.img");
    bool skipped = false;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.strace && !haveStrace) {
            skipped = true;
            continue;
        }
        const std::set<std::string> before = DirectoryEntries(dir.Path());
        const std::string script =
            "exec 3<&- 4<&- 5<&- 6<&- 7<&- 8<&- 9<&-; C=" + ShellQuote(CORVANE_BINARY) + "; " +
            c.command;
        RunResult r = RunCommand("bash -c " + ShellQuote(script), dir.Path().string());
        if (!c.failure.empty()) {
            EXPECT_EQ(r.status, 1) << r.out << r.err;
            EXPECT_EQ(LinesAfter(r.Lines(), "checking images..."),
                      std::vector<std::string>{c.failure});
            EXPECT_EQ(DirectoryEntries(dir.Path()), before) << "the run left a file";
            continue;
        }
        EXPECT_EQ(r.status, 0) << r.out << r.err;
        for (const std::string& line : r.Lines()) {
            EXPECT_NE(line.rfind("i", 0), 0u) << "an image was left out: " << line;
        }
        EXPECT_TRUE(ReadBytes(dir / "cd.img") == all);
        fs::remove(dir / "cd.img");
    }
    if (skipped) {
        GTEST_SKIP() << "the case of the check helpers needs strace to slow the opens down "
                        "(apt-get install strace)";
    }
#endif
}

// ---------------------------------------------------------------------------
// Hostile file lists (outputs that would overwrite an input: output_set_test)

TEST(FaultInjection, HostileFileListsNeitherCrashNorHang) {
    std::mt19937 random(20260101u); // fixed seed: the same garbage every run
    std::string garbage(64 * 1024, '\0');
    for (char& byte : garbage) {
        byte = static_cast<char>(random() & 0xFF);
    }
    // A NUL byte in the first line makes the list UTF-16: these come after
    // a first line without one (a break, which changes nothing here).
    static const char kWithNulBytes[] = "--\na.atr\0junk\n\0b.atr\n--\0x\nb.atr";
    const std::string longText(1000000, 'x');
    const std::string cut(258, 'x');
    auto repeat = [](const std::string& text, int times) {
        std::string result;
        for (int i = 0; i < times; ++i) {
            result += text;
        }
        return result;
    };

    struct Case {
        const char* name;
        std::string list;
        int status;
        // A failing run: the last lines. A successful one: every line of the
        // file list phase, from "checking images..." to the layout.
        std::vector<std::string> lines;
        uint64_t imageSectors; // 0: no image may exist
    };
    const Case cases[] = {
        {"NUL bytes end the text of their line",
         std::string(kWithNulBytes, sizeof kWithNulBytes - 1),
         0,
         {"", "found 2 ATR images, need 2 partition list(s)"},
         1500},
        {"a very long line is left out, the next line still counts",
         longText + "\na.atr\n",
         0,
         {cut + " : line longer than 258 characters", "",
          "found 1 ATR images, need 1 partition list(s)"},
         1200},
        {"a very long last line without a line feed",
         "a.atr\n" + longText,
         0,
         {cut + " : line longer than 258 characters", "",
          "found 1 ATR images, need 1 partition list(s)"},
         1200},
        {"a valid name and a megabyte after a NUL byte",
         std::string("--\na.atr\0", 9) + longText + "\n",
         0,
         {"", "found 1 ATR images, need 1 partition list(s)"},
         1200},
        {"only carriage returns make one line",
         "a.atr\rb.atr\r",
         1,
         {"a.atr\rb.atr : error opening a.atr\rb.atr", kNoValidImages},
         0},
        {"binary garbage", garbage, 1, {kNoValidImages}, 0},
        {"100,000 breaks around two images",
         "a.atr\n" + repeat("--\n", 99998) + "b.atr\n",
         0,
         {"", "found 2 ATR images, need 2 partition list(s)"},
         1500},
        // 1042 partition lists put the first image at sector 8345; image
        // 46452 would start at 8345 + 46452 * 361.
        {"100,000 images are too many for the sector fields",
         repeat("a.atr\n", 100000),
         1,
         {"image too large: a.atr would start at sector 16777517, beyond the highest sector a "
          "partition entry holds (16777215)"},
         0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        MakeAtr(dir / "a.atr", Small(1));
        MakeAtr(dir / "b.atr", Small(2));
        WriteFile(dir / "list.txt", c.list);
        InputSnapshot inputs({dir / "a.atr", dir / "b.atr", dir / "list.txt"});
        RunResult r = RunCorvane({"-v", "list.txt", "cd.img"}, dir.Path().string());
        std::vector<std::string> lines = r.Lines();
        EXPECT_EQ(r.status, c.status);
        EXPECT_EQ(r.err, "");
        if (c.status != 0) {
            ASSERT_GE(lines.size(), c.lines.size());
            EXPECT_EQ(std::vector<std::string>(lines.end() - c.lines.size(), lines.end()), c.lines);
            EXPECT_FALSE(HasSuccessLine(lines));
            EXPECT_FALSE(fs::exists(dir / "cd.img"));
        } else {
            auto begin = std::find(lines.begin(), lines.end(), "checking images...");
            auto end = std::find(begin, lines.end(), "calculating image layout");
            ASSERT_TRUE(begin != lines.end() && end != lines.end()) << r.out;
            // The layout phase begins with an empty line of its own.
            EXPECT_EQ(std::vector<std::string>(begin + 1, end - 1), c.lines);
            // Last, unless the count of the lines left out follows it.
            auto success = lines.end() - 1;
            if (success->find(" left out (see above); -e stops instead") != std::string::npos) {
                --success;
            }
            EXPECT_EQ(*success, "successfully created cd.img");
            EXPECT_EQ(ReadBytes(dir / "cd.img").size(), c.imageSectors * 512);
        }
        inputs.ExpectUnchanged();
    }
}
