// SPDX-License-Identifier: MIT
// The file list phase, run through the built binary: how lines become
// images and partition breaks, how rejected images are reported, how many
// partition lists a list needs, and when the run stops for want of images.

#include "TestSupport.h"

#include "blocks/AtrFile.h"
#include "driver/CheckAhead.h"
#include "driver/corvane.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <csignal>
#include <mutex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

using namespace testsupport;

namespace {

const char kNoValidImages[] = "no valid ATR images found, exiting";

// The smallest image the tool accepts; it still takes 361 sectors.
const AtrSpec kSmall = [] {
    AtrSpec shape;
    shape.sectors = 3;
    return shape;
}();

// A path of exactly 258 characters that leads to `name` in the current
// directory ("./" 126 times, then a name of 6 characters).
std::string LongPath(const std::string& name) {
    std::string path = Repeat("./", 126) + name;
    EXPECT_EQ(path.size(), 258u);
    return path;
}

// Lines the run printed between the banner and "calculating image layout".
std::vector<std::string> FileListPhase(const RunResult& r) {
    std::vector<std::string> lines = r.Lines();
    std::vector<std::string> phase;
    for (size_t i = kBanner.size(); i < lines.size() && lines[i] != "calculating image layout";
         ++i) {
        phase.push_back(lines[i]);
    }
    return phase;
}

int CountPartitionListLines(const RunResult& r) {
    int count = 0;
    for (const std::string& line : r.Lines()) {
        if (line.find(" : partition list ") != std::string::npos) {
            ++count;
        }
    }
    return count;
}

// The images every counting case may name: "a.atr" and the paths that look
// like breaks but are not, all valid; "bad.atr" is not an ATR image.
void MakeImages(const TempDir& dir) {
    for (const char* name : {"a.atr", "ab.atr", "-", "-x", " --", " a.atr", "a.atr "}) {
        MakeAtr(dir / name, kSmall);
    }
    AtrSpec bad = kSmall;
    bad.signature1 = 0x03;
    MakeAtr(dir / "bad.atr", bad);
}

} // namespace

TEST(FileList, MissingFileListEndsTheRun) {
    TempDir dir;
    std::set<std::string> before = DirectoryEntries(dir.Path());
    for (bool verbose : {false, true}) {
        SCOPED_TRACE(verbose ? "verbose" : "quiet");
        std::vector<std::string> args = {"nolist.txt", "out.img"};
        if (verbose) {
            args.insert(args.begin(), "-v");
        }
        RunResult r = RunCorvane(args, dir.Path().string());
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.Lines(), Concat(kBanner, {"checking images...", "cannot open nolist.txt",
                                              kNoValidImages}));
        EXPECT_EQ(DirectoryEntries(dir.Path()), before);
    }
}

TEST(FileList, ListWithoutValidImagesCreatesNoImage) {
    struct Case {
        const char* name;
        std::string content;
        std::vector<std::string> reported;
    };
    const Case cases[] = {
        {"empty file", "", {}},
        {"empty lines only", "\n\r\n\n", {}},
        {"separators only", "--\n--\n----\n--x\n", {}},
        {"invalid images and separators",
         "bad.atr\n--\nmissing.atr\n",
         {"bad.atr : not an ATR-Image", "missing.atr : error opening missing.atr"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        MakeImages(dir);
        WriteFile(dir / "list.txt", c.content);
        std::set<std::string> before = DirectoryEntries(dir.Path());
        RunResult r = RunCorvane({"-v", "list.txt", "out.img"}, dir.Path().string());
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.Lines(), Concat(Concat(kBanner, {"checking images..."}),
                                    Concat(c.reported, {kNoValidImages})));
        EXPECT_EQ(DirectoryEntries(dir.Path()), before);
    }
}

// An ATR image named where the list belongs (`corvane game.atr cd.img`, or
// `corvane *.atr` in a folder of two) is said to be one before its bytes
// are read as lines: they begin with the signature 0x96 0x02, which no text
// does. Whatever lines those bytes then make, nothing is written.
TEST(FileList, AnAtrImageNamedAsTheListIsSaidToBeOne) {
    struct Case {
        const char* what;
        std::vector<std::string> args;
        std::string input;  // standard input, a file of the folder
        std::string notice; // the line after "checking images..."
    };
    const std::string notice =
        " is an ATR image, not a file list (a list names one ATR file a line)";
    const Case cases[] = {
        {"an image as the list", {"a.atr", "out.img"}, "", "a.atr" + notice},
        {"two images, the second as the output", {"a.atr", "ab.atr"}, "", "a.atr" + notice},
        {"an image on standard input", {"-", "out.img"}, "a.atr", "standard input" + notice},
        // The first byte alone is no signature: the line is a name (on
        // Windows, where names are UTF-8, with the hint that it is none).
        {"a list that begins with 0x96 only",
         {"list.txt", "out.img"},
         "",
         "\x96\x03x : error opening \x96\x03x" + kNotUtf8Hint},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir dir;
        MakeImages(dir);
        WriteFile(dir / "list.txt", "\x96\x03x\n");
        const std::vector<uint8_t> second = ReadBytes(dir / "ab.atr");
        std::set<std::string> before = DirectoryEntries(dir.Path());
        RunResult r = RunCorvane(c.args, dir.Path().string(), c.input.empty() ? "" : dir / c.input);
        EXPECT_EQ(r.status, 1);
        const std::vector<std::string> lines = r.Lines();
        ASSERT_GE(lines.size(), kBanner.size() + 3) << r.out;
        EXPECT_EQ(lines[kBanner.size()], "checking images...");
        EXPECT_EQ(lines[kBanner.size() + 1], c.notice);
        EXPECT_EQ(lines.back(), kNoValidImages);
        EXPECT_EQ(DirectoryEntries(dir.Path()), before);
        EXPECT_EQ(ReadBytes(dir / "ab.atr"), second);
    }
}

TEST(FileList, RejectedImagesAreReportedWithTheirLineAndSkipped) {
    TempDir dir;
    MakeAtr(dir / "a.atr", kSmall);
#if !defined(_WIN32)
    // Windows drops the blanks at the end of a file name, so there "b.atr "
    // would open b.atr: a name that differs from a file's only by a
    // trailing blank cannot exist, and the line stays unopenable.
    MakeAtr(dir / "b.atr", kSmall);
#endif
    WriteFile(dir / "short.atr", std::string(15, '\x96'));
    WriteFile(dir / "empty.atr", "");
    AtrSpec shape = kSmall;
    shape.signature0 = 0x97;
    MakeAtr(dir / "sig.atr", shape);
    shape = kSmall;
    shape.paragraphs = 23;
    MakeAtr(dir / "p23.atr", shape);
    shape = kSmall;
    shape.sectorSize = 512;
    MakeAtr(dir / "z512.atr", shape);
    shape = kSmall;
    shape.lengthDelta = -1;
    MakeAtr(dir / "trunc.atr", shape);
    const std::string missingLong = LongPath("zz.atr");
    WriteFile(dir / "list.txt", "missing.atr\n"
                                "short.atr\n"
                                "empty.atr\n"
                                "sig.atr\n"
                                "p23.atr\n"
                                "z512.atr\n"
                                "trunc.atr\n"
                                "b.atr \n"        // the blank is part of the path
                                "crlf.atr\r\n"    // the carriage return is not
                                "a.atr\n" +       //
                                    missingLong + // reported as its first 258 characters
                                    "-tail\n");
    const std::vector<std::string> reported = {
        "missing.atr : error opening missing.atr",
        "short.atr : error reading ATR-Image",
        "empty.atr : error reading ATR-Image",
        "sig.atr : not an ATR-Image",
        "p23.atr : illegal ATR image",
        "z512.atr : illegal ATR image",
        "trunc.atr : truncated ATR file",
        "b.atr  : error opening b.atr ",
        "crlf.atr : error opening crlf.atr",
        missingLong + " : line longer than 258 characters",
    };
    for (bool verbose : {false, true}) {
        SCOPED_TRACE(verbose ? "verbose" : "quiet");
        std::vector<std::string> args = {"list.txt", "nodir/out.img"};
        if (verbose) {
            args.insert(args.begin(), "-v");
        }
        RunResult r = RunCorvane(args, dir.Path().string());
        std::vector<std::string> expected = Concat({"checking images..."}, reported);
        if (verbose) {
            expected = Concat(expected, {"", "found 1 ATR images, need 1 partition list(s)", ""});
        }
        EXPECT_EQ(FileListPhase(r), expected);
        // The one valid image is the only one placed.
        std::vector<std::string> lines = r.Lines();
        if (verbose) {
            ASSERT_GE(lines.size(), 10u);
            EXPECT_EQ(lines[lines.size() - 7], "      11 : a.atr");
            EXPECT_EQ(lines[lines.size() - 6], "     372   total data sectors");
        }
        EXPECT_EQ(lines.back(), "error creating nodir/out.img");
        EXPECT_EQ(r.status, 1);
    }
}

TEST(FileList, CountsImagesAndPartitionLists) {
    const std::string a = "a.atr\n";
    const std::string brk = "--\n";
    const std::string bom = "\xEF\xBB\xBF"; // UTF-8 byte-order mark
    struct Case {
        const char* name;
        std::string content;
        int images;
        int lists;
        std::vector<std::string> reported;
    };
    const Case cases[] = {
        {"one image", a, 1, 1, {}},
        {"96 images", Repeat(a, 96), 96, 1, {}},
        {"97 images", Repeat(a, 97), 97, 2, {}},
        {"192 images", Repeat(a, 192), 192, 2, {}},
        {"200 images", Repeat(a, 200), 200, 3, {}},
        {"break before the first image", brk + a + a, 2, 1, {}},
        {"doubled breaks", brk + brk + a + brk + brk + a, 2, 2, {}},
        {"break after the last image", a + a + brk, 2, 1, {}},
        {"10, break, 5", Repeat(a, 10) + brk + Repeat(a, 5), 15, 2, {}},
        {"break right after the 96th image", Repeat(a, 96) + brk + a, 97, 2, {}},
        {"break, 96, break, 1", brk + Repeat(a, 96) + brk + a, 97, 2, {}},
        {"break after the 95th image", Repeat(a, 95) + brk + a, 96, 2, {}},
        {"break after the 97th image", Repeat(a, 97) + brk + a, 98, 3, {}},
        {"any text after two dashes is a break", a + "----\n" + a + "--comment\n" + a, 3, 3, {}},
        {"CR LF line ends", "a.atr\r\n--\r\na.atr\r\n", 2, 2, {}},
        {"empty and CR-only lines are skipped", "\n\r\na.atr\n\n\r\n--\r\n\na.atr\n", 2, 2, {}},
        {"last line without line feed", a + brk + "a.atr", 2, 2, {}},
        {"last line without line feed, CR LF before", "a.atr\r\n--\r\na.atr", 2, 2, {}},
        {"lone minus, minus x and blank dash dash are paths", a + "-\n-x\n --\n" + a, 5, 1, {}},
        {"blanks at either end are part of the path", " a.atr\na.atr \n", 2, 1, {}},
        {"258-character line taken whole", a + LongPath("ab.atr") + "\n" + brk + a, 3, 2, {}},
        {"258 characters and CR LF taken whole",
         a + LongPath("ab.atr") + "\r\n" + brk + a,
         3,
         2,
         {}},
        // A cut line names another file than the one meant: here its first
        // 258 characters name a valid image, which must not be taken.
        {"259-character line is reported and left out",
         LongPath("ab.atr") + "X\n" + a,
         1,
         1,
         {LongPath("ab.atr") + " : line longer than 258 characters"}},
        {"259 characters and CR LF are too long",
         LongPath("ab.atr") + "X\r\n" + a,
         1,
         1,
         {LongPath("ab.atr") + " : line longer than 258 characters"}},
        {"a long line ending in dashes is not a break",
         LongPath("ab.atr") + "--\n" + a,
         1,
         1,
         {LongPath("ab.atr") + " : line longer than 258 characters"}},
        {"a very long line without a line feed at the end",
         a + LongPath("ab.atr") + std::string(600, 'x'),
         1,
         1,
         {LongPath("ab.atr") + " : line longer than 258 characters"}},
        // A byte-order mark before the first line is no part of its path,
        // so it takes none of the 258 characters.
        {"byte-order mark before a 258-character line",
         "\xEF\xBB\xBF" + LongPath("ab.atr") + "\n" + brk + a,
         2,
         2,
         {}},
        {"byte-order mark alone on the first line", "\xEF\xBB\xBF\r\n" + a, 1, 1, {}},
        {"byte-order mark before a first-line break", bom + brk + a + brk + a, 2, 2, {}},
        // Only there: in lists joined one after the other (cat a.txt b.txt),
        // a later list's mark stays part of its first line, which then
        // names no file, and a marked "--" is no break.
        {"byte-order mark after a break is part of the name",
         brk + bom + a + a,
         1,
         1,
         {bom + "a.atr : error opening " + bom + "a.atr"}},
        {"byte-order mark before a later break makes it a name",
         a + bom + brk + a,
         2,
         1,
         {bom + "-- : error opening " + bom + "--"}},
        {"a long break line is a break", a + "--" + std::string(600, '-') + "\n" + a, 2, 2, {}},
        // Read as bytes: a text-mode stream on Windows would end the list at
        // Ctrl-Z and find one image.
        {"a 0x1A byte is an ordinary character",
         a + "\x1A\n" + a,
         2,
         1,
         {"\x1A : error opening \x1A"}},
        {"invalid image takes no slot",
         Repeat(a, 50) + "bad.atr\n" + Repeat(a, 46),
         96,
         1,
         {"bad.atr : not an ATR-Image"}},
        {"invalid image closes no list",
         Repeat(a, 96) + "bad.atr\n" + brk + a,
         97,
         2,
         {"bad.atr : not an ATR-Image"}},
        {"invalid image alone opens no list",
         a + brk + "bad.atr\n" + brk + a,
         2,
         2,
         {"bad.atr : not an ATR-Image"}},
    };
    TempDir dir;
    MakeImages(dir);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        WriteFile(dir / "list.txt", c.content);
        RunResult r = RunCorvane({"-v", "list.txt", "nodir/out.img"}, dir.Path().string());
        std::vector<std::string> expected = Concat({"checking images..."}, c.reported);
        expected = Concat(expected, {"",
                                     "found " + std::to_string(c.images) + " ATR images, need " +
                                         std::to_string(c.lists) + " partition list(s)",
                                     ""});
        EXPECT_EQ(FileListPhase(r), expected);
        // Planning agrees with the count.
        EXPECT_EQ(CountPartitionListLines(r), c.lists);
        EXPECT_EQ(r.Lines().back(), "error creating nodir/out.img");
    }
}

// The headers of a long list are checked several at a time; what the run
// reports and places must still follow the list line by line: every
// rejection in its line's place, every image in its slot, across many
// batches of lines and with rejections of every kind mixed in.
TEST(FileList, LongListIsReportedAndPlacedInListOrder) {
    TempDir dir;
    AtrSpec truncated = kSmall;
    truncated.lengthDelta = -1;
    AtrSpec notAtr = kSmall;
    notAtr.signature1 = 0x03;
    std::string content;
    std::vector<std::string> reported;
    std::vector<std::string> placed;
    int lists = 0;
    int inList = 0;
    for (int i = 0; i < 1500; ++i) {
        const std::string name = "i" + std::to_string(i) + ".atr";
        if (i % 97 == 5) {
            content += "--\n";
            lists += inList > 0 ? 1 : 0;
            inList = 0;
        }
        content += name + "\n";
        switch (i % 11) {
        case 2:
            reported.push_back(name + " : error opening " + name); // never made
            continue;
        case 6:
            MakeAtr(dir / name, truncated);
            reported.push_back(name + " : truncated ATR file");
            continue;
        case 9:
            MakeAtr(dir / name, notAtr);
            reported.push_back(name + " : not an ATR-Image");
            continue;
        default:
            MakeAtr(dir / name, kSmall);
            placed.push_back(name);
            if (++inList == 96) {
                ++lists;
                inList = 0;
            }
        }
    }
    lists += inList > 0 ? 1 : 0;
    WriteFile(dir / "list.txt", content);
    RunResult r = RunCorvane({"-v", "list.txt", "nodir/out.img"}, dir.Path().string());
    EXPECT_EQ(FileListPhase(r),
              Concat(Concat({"checking images..."}, reported),
                     {"",
                      "found " + std::to_string(placed.size()) + " ATR images, need " +
                          std::to_string(lists) + " partition list(s)",
                      ""}));
    // The verbose listing names the placed images in block order.
    std::vector<std::string> listed;
    for (const std::string& line : r.Lines()) {
        size_t at = line.find(" : i");
        if (at != std::string::npos && line.compare(line.size() - 4, 4, ".atr") == 0) {
            listed.push_back(line.substr(at + 3));
        }
    }
    EXPECT_EQ(listed, placed);
    EXPECT_EQ(r.status, 1);
}

// With the check ahead running from the first line, the images are checked
// by helpers well ahead of the line being handled: every image must still
// be checked exactly once (never a break or a line that is too long), and
// the messages and the images come in list order, with each helper taking
// one image at a time or a batch. The first image's check waits until 200
// others are checked meanwhile.
TEST(FileList, CheckAheadLeavesTheResultsInListOrder) {
    struct Case {
        int helpers;
        size_t batch;
    };
    for (const Case c : {Case{3, 1}, Case{1, 32}, Case{3, 32}}) {
        SCOPED_TRACE("helpers " + std::to_string(c.helpers) + ", batch " + std::to_string(c.batch));
        std::string content;
        std::vector<std::string> reported;
        std::vector<std::string> placed;
        std::multiset<std::string> images;
        for (int i = 0; i < 2000; ++i) {
            const std::string name = "i" + std::to_string(i) + ".atr";
            if (i % 101 == 7) {
                content += "--\n";
            }
            if (i % 499 == 3) {
                content += std::string(300, 'x') + "\n";
                reported.push_back(std::string(258, 'x') + " : line longer than 258 characters");
            }
            content += name + "\n";
            images.insert(name);
            if (i % 13 == 4) {
                reported.push_back(name + " : not an ATR-Image");
            } else {
                placed.push_back(name);
            }
        }
        // A single-density image of 720 sectors, as its header and length say.
        const uint8_t header[16] = {0x96, 0x02, 0x80, 0x16, 0x80};
        std::mutex lock;
        std::condition_variable more;
        std::multiset<std::string> checked;
        bool othersFirst = false;
        auto check = [&](const std::string& path, std::string& error) {
            std::unique_lock<std::mutex> hold(lock);
            checked.insert(path);
            more.notify_all();
            if (path == "i0.atr") {
                // The first image waits until the helpers have checked most of
                // the lines read ahead after it.
                othersFirst = more.wait_for(hold, std::chrono::seconds(10),
                                            [&] { return checked.size() >= 200; });
            }
            hold.unlock();
            if (std::stoi(path.substr(1)) % 13 == 4) {
                error = "not an ATR-Image";
                return RCPtr<CDBlock>();
            }
            return RCPtr<CDBlock>(new AtrFile(path.c_str(), header, sizeof header, 16 + 720 * 128));
        };
        CheckAhead checkAhead(c.helpers, CheckAhead::CheckingWith(check), CheckAhead::Pace::kWoken,
                              c.batch);
        checkAhead.Start();
        std::istringstream list(content);
        std::vector<RCPtr<CDBlock>> atrlist;
        int numImages = 0;
        int numLists = 0;
        ::testing::internal::CaptureStdout();
        const int leftOut = CheckListLines(list, atrlist, numImages, numLists, check, &checkAhead);
        EXPECT_EQ(SplitLines(::testing::internal::GetCapturedStdout()), reported);
        EXPECT_EQ(leftOut, static_cast<int>(reported.size()));
        std::vector<std::string> listed;
        for (const RCPtr<CDBlock>& block : atrlist) {
            if (block->IsAtrFile()) {
                listed.push_back(RCPtr<AtrFile>::DownCast(block)->GetPath());
            }
        }
        EXPECT_EQ(listed, placed);
        EXPECT_EQ(numImages, static_cast<int>(placed.size()));
        EXPECT_EQ(atrlist.size(), placed.size() + 20); // and the 20 breaks
        std::lock_guard<std::mutex> hold(lock);
        EXPECT_EQ(checked, images);
        EXPECT_TRUE(othersFirst) << "the images after the first were not checked meanwhile";
    }
}

// While a helper has the oldest job, the thread that waits for it does the
// jobs no helper has begun, a batch at a time: here the only helper's job
// waits for 64 later ones, which only the waiting thread can do. The
// results still come in the order the jobs were added.
TEST(FileList, CheckAheadWaitingForABatchDoesTheNextOnes) {
#if defined(CORVANE_SINGLE_THREAD)
    GTEST_SKIP() << "no helpers";
#else
    std::mutex lock;
    std::condition_variable changed;
    bool firstBegun = false;
    int done = 0;
    bool othersFirst = false;
    const uint8_t header[16] = {0x96, 0x02, 0x80, 0x16, 0x80};
    std::vector<RCPtr<CDBlock>> blocks;
    for (int i = 0; i < 100; ++i) {
        const std::string name = "b" + std::to_string(i) + ".atr";
        blocks.push_back(
            RCPtr<CDBlock>(new AtrFile(name.c_str(), header, sizeof header, 16 + 720 * 128)));
    }
    CheckAhead checkAhead(1, CheckAhead::Prepare(), CheckAhead::Pace::kWoken, 32);
    checkAhead.Start();
    checkAhead.Add([&](std::string&) {
        std::unique_lock<std::mutex> hold(lock);
        firstBegun = true;
        changed.notify_all();
        othersFirst = changed.wait_for(hold, std::chrono::seconds(10), [&] { return done >= 64; });
        return blocks[0];
    });
    checkAhead.Wake();
    {
        // The helper has it before the next jobs are there to take.
        std::unique_lock<std::mutex> hold(lock);
        ASSERT_TRUE(changed.wait_for(hold, std::chrono::seconds(10), [&] { return firstBegun; }));
    }
    for (int i = 1; i < 100; ++i) {
        checkAhead.Add([&, i](std::string& error) {
            std::lock_guard<std::mutex> hold(lock);
            ++done;
            changed.notify_all();
            error = std::to_string(i);
            return blocks[i];
        });
    }
    checkAhead.Wake();
    for (int i = 0; i < 100; ++i) {
        std::string error;
        EXPECT_EQ(checkAhead.Take(error).Get(), blocks[i].Get()) << i;
        EXPECT_EQ(error, i == 0 ? "" : std::to_string(i));
    }
    std::lock_guard<std::mutex> hold(lock);
    EXPECT_TRUE(othersFirst) << "the waiting thread did not do the later jobs meanwhile";
#endif
}

// The helpers never take SIGINT, SIGTERM or SIGHUP: the main thread holds
// them while it creates an output and registers it for removal, and a
// helper that took one meanwhile would run the handler then, leaving the
// new file behind. Each helper reports its own mask; the jobs are all done
// by the helpers before any is taken.
TEST(FileList, CheckAheadHelpersHoldTheSignalsThatEndARun) {
#if defined(_WIN32) || defined(CORVANE_SINGLE_THREAD)
    GTEST_SKIP() << "no signal masks here, or no helpers";
#else
    if (CheckAhead::Helpers() == 0) {
        GTEST_SKIP() << "one core: no helpers";
    }
    sigset_t mine;
    pthread_sigmask(SIG_BLOCK, nullptr, &mine);
    ASSERT_EQ(sigismember(&mine, SIGINT), 0) << "the test thread itself holds SIGINT";
    constexpr int kJobs = 8;
    std::mutex lock;
    std::condition_variable done;
    int helped = 0, held = 0;
    CheckAhead checkAhead(2, CheckAhead::Prepare());
    checkAhead.Start();
    for (int i = 0; i < kJobs; ++i) {
        checkAhead.Add([&](std::string&) {
            sigset_t mask;
            pthread_sigmask(SIG_BLOCK, nullptr, &mask);
            const bool all = sigismember(&mask, SIGINT) == 1 && sigismember(&mask, SIGTERM) == 1 &&
                             sigismember(&mask, SIGHUP) == 1;
            std::lock_guard<std::mutex> hold(lock);
            ++helped;
            held += all ? 1 : 0;
            done.notify_all();
            return RCPtr<CDBlock>();
        });
    }
    checkAhead.Wake();
    {
        std::unique_lock<std::mutex> hold(lock);
        ASSERT_TRUE(done.wait_for(hold, std::chrono::seconds(60), [&] { return helped == kJobs; }))
            << "the helpers did not do the jobs";
    }
    for (int i = 0; i < kJobs; ++i) {
        std::string error;
        checkAhead.Take(error);
    }
    EXPECT_EQ(held, kJobs) << "a helper ran with SIGINT, SIGTERM or SIGHUP not held";
#endif
}
