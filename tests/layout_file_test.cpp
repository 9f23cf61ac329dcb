// SPDX-License-Identifier: MIT
// The layout file written with -l and -L, read back line by line after a
// real run, and the runs whose layout file cannot be created or written.

#include "TestSupport.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

using namespace testsupport;

namespace {

const std::string kTopRule =
    "+------------------------------------------------------------------------------";
const std::string kRule =
    "+----+-----+----------+--------+------------+----------------------------------";
const std::string kHeading = "| ID | Dns |  Sector  | Length |    Name    | Full Name";

std::string Id(int slot) {
    return {char('1' + slot / 16), char('A' + slot % 16)};
}

// One table: `rows` gives the lines of the occupied slots, from slot 0 on;
// every other slot is "<empty>".
std::vector<std::string> Table(int number, long sector, const std::vector<std::string>& rows) {
    std::vector<std::string> lines = {
        kTopRule,
        "| Partition List " + std::to_string(number) + " (Sector " + std::to_string(sector) + ")",
        kRule,
        kHeading,
        kRule,
    };
    for (int slot = 0; slot < 96; ++slot) {
        if (slot < static_cast<int>(rows.size())) {
            lines.push_back(rows[slot]);
        } else {
            lines.push_back("| " + Id(slot) + " |     |          |        |            | <empty>");
        }
    }
    lines.push_back(kRule);
    return lines;
}

std::string Text(const std::vector<std::string>& lines) {
    std::string text;
    for (const std::string& line : lines) {
        text += line + "\n";
    }
    return text;
}

// The lines every successful run with a layout file ends with.
std::vector<std::string> Closing(const std::string& layoutFile) {
    return {"creating image", "successfully created out.img", "creating layout file " + layoutFile};
}

// Images of every kind the table shows: both densities, more than 720
// sectors, fewer (reported as 720), names that are shortened, skip
// characters or hold separators.
void MakeImages(const TempDir& dir) {
    MakeAtr(dir / "a.atr");
    AtrSpec dd;
    dd.sectorSize = 256;
    // On POSIX systems the backslash is an ordinary character of a file name;
    // on Windows it separates directory sub from the file.
    fs::create_directory(dir.Path() / "sub");
    MakeAtr(dir / "sub\\b.atr", dd);
    AtrSpec enhanced;
    enhanced.sectors = 1040;
    MakeAtr(dir / "sub/c.atr", enhanced);
    AtrSpec tiny;
    tiny.sectors = 3;
    MakeAtr(dir / "game disk 1.ATR", tiny);
    MakeAtr(dir / "dos{2}.atr");
}

} // namespace

TEST(LayoutFile, OnePartitionList) {
    const std::string list = "a.atr\nsub\\b.atr\nsub/c.atr\ngame disk 1.ATR\n./dos{2}.atr\n";
    // Start sectors 11, 372, 733, 1254 and 1615; the file shows twice that
    // plus one.
    const std::vector<std::string> start = {
        "| 1A |  S  |       23 |    720 | A          | ",
        "| 1B |  D  |      745 |    720 | B          | ",
        "| 1C |  S  |     1467 |   1040 | C          | ",
        "| 1D |  S  |     2509 |    720 | GAME DISK  | ",
        "| 1E |  S  |     3231 |    720 | DOS2       | ",
    };
    struct Case {
        const char* option;
        std::vector<std::string> lastColumn;
    };
    const Case cases[] = {
        {"-l", {"a.atr", "sub\\b.atr", "sub/c.atr", "game disk 1.ATR", "./dos{2}.atr"}},
        {"-L", {"a.atr", "b.atr", "c.atr", "game disk 1.ATR", "dos{2}.atr"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.option);
        TempDir dir;
        MakeImages(dir);
        WriteFile(dir / "list.txt", list);
        RunResult r =
            RunCorvane({c.option, "layout.txt", "list.txt", "out.img"}, dir.Path().string());
        EXPECT_EQ(r.status, 0);
        std::vector<std::string> lines = r.Lines();
        std::vector<std::string> closing = Closing("layout.txt");
        ASSERT_GE(lines.size(), closing.size());
        EXPECT_EQ(std::vector<std::string>(lines.end() - closing.size(), lines.end()), closing);
        std::vector<std::string> rows;
        for (size_t i = 0; i < start.size(); ++i) {
            rows.push_back(start[i] + c.lastColumn[i]);
        }
        EXPECT_EQ(ReadTextFile(dir / "layout.txt"), Text(Table(1, 6, rows)));
    }
}

TEST(LayoutFile, TwoPartitionLists) {
    struct Case {
        const char* name;
        const char* option;
        std::string list;
        std::vector<std::string> first;
        std::vector<std::string> second;
    };
    // A separator: the lists start at sectors 3 and 11, the images at 19 and 380.
    const Case bySeparator[] = {
        {"separator, -l",
         "-l",
         "a.atr\n--\nsub\\b.atr\n",
         {"| 1A |  S  |       39 |    720 | A          | a.atr"},
         {"| 1A |  D  |      761 |    720 | B          | sub\\b.atr"}},
        {"separator, -L",
         "-L",
         "a.atr\n--\nsub\\b.atr\n",
         {"| 1A |  S  |       39 |    720 | A          | a.atr"},
         {"| 1A |  D  |      761 |    720 | B          | b.atr"}},
    };
    // 97 images: the first list is full (image k at 19 + 361 k, shown as
    // 39 + 722 k), the 97th is slot 1A of the second.
    Case full = {"97 images, -L", "-L", "", {}, {}};
    for (int k = 0; k < 96; ++k) {
        full.list += "a.atr\n";
        char row[80];
        std::snprintf(row, sizeof row, "| %s |  S  | %8d |    720 | A          | a.atr",
                      Id(k).c_str(), 39 + 722 * k);
        full.first.push_back(row);
    }
    full.list += "sub\\b.atr\n";
    full.second = {"| 1A |  D  |    69351 |    720 | B          | b.atr"};

    std::vector<Case> cases(std::begin(bySeparator), std::end(bySeparator));
    cases.push_back(full);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        MakeImages(dir);
        WriteFile(dir / "list.txt", c.list);
        RunResult r =
            RunCorvane({c.option, "layout.txt", "list.txt", "out.img"}, dir.Path().string());
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.Lines().back(), "creating layout file layout.txt");
        const std::string layout = ReadTextFile(dir / "layout.txt");
        // 102 lines a list and one empty line between the two.
        EXPECT_EQ(SplitLines(layout).size(), 205u);
        EXPECT_EQ(layout, Text(Concat(Concat(Table(1, 6, c.first), {""}), Table(2, 22, c.second))));
    }
}

// The file name is the part after the last backslash or forward slash, on
// every platform: it gives the entry name in the image's partition entry and
// the last column of a -L layout file. -l keeps the path as written.
TEST(LayoutFile, FileNamesFromEveryKindOfPath) {
    TempDir dir;
    const std::string absolute = (dir.Path() / "abs" / "dos25.atr").string();
#if defined(_WIN32)
    // There a drive path is a real one: keep it inside the test's directory.
    const std::string drivePath = dir.Path().string() + "\\x\\y\\Deep.aTr";
#else
    const std::string drivePath = "c:\\x\\y\\Deep.aTr";
#endif
    struct Case {
        std::string path; // as written in the file list
        const char* fileName;
        const char* nameBytes; // the entry's 10 name bytes
    };
    const Case cases[] = {
        {"games/disk1.atr", "disk1.atr", "44 49 53 4B 31 00 00 00 00 00"},
        {"games/disk2.atr", "disk2.atr", "44 49 53 4B 32 00 00 00 00 00"},
        {"./games/sub/Tools.ATR", "Tools.ATR", "54 4F 4F 4C 53 00 00 00 00 00"},
        {absolute, "dos25.atr", "44 4F 53 32 35 00 00 00 00 00"},
        {"win\\game.atr", "game.atr", "47 41 4D 45 00 00 00 00 00 00"},
        {drivePath, "Deep.aTr", "44 45 45 50 00 00 00 00 00 00"},
        {"a\\b/c.atr", "c.atr", "43 00 00 00 00 00 00 00 00 00"},
        {"a/b\\last.atr", "last.atr", "4C 41 53 54 00 00 00 00 00 00"},
        {"games/noext", "noext", "4E 4F 45 58 54 00 00 00 00 00"},
        {"games/.atr", ".atr", "2E 41 54 52 00 00 00 00 00 00"},
        {"games/game disk 1.atr", "game disk 1.atr", "47 41 4D 45 20 44 49 53 4B 20"},
    };
    std::string list;
    for (const Case& c : cases) {
        // On Linux a backslash is an ordinary character of a file name, so
        // every path above names a file that can be made.
        fs::path file = fs::path(c.path).is_absolute() ? fs::path(c.path) : dir.Path() / c.path;
        fs::create_directories(file.parent_path());
        MakeAtr(file.string());
        list += c.path + "\n";
    }
    WriteFile(dir / "list.txt", list);
    for (const char* option : {"-L", "-l"}) {
        SCOPED_TRACE(option);
        RunResult r =
            RunCorvane({option, "layout.txt", "list.txt", "out.img"}, dir.Path().string());
        ASSERT_EQ(r.status, 0) << r.out;
        std::vector<uint8_t> image = ReadBytes(dir / "out.img");
        std::vector<std::string> layout = SplitLines(ReadTextFile(dir / "layout.txt"));
        ASSERT_EQ(layout.size(), 102u);
        for (size_t slot = 0; slot < std::size(cases); ++slot) {
            const Case& c = cases[slot];
            SCOPED_TRACE(c.path);
            // One partition list at sector 3; slot k's entry at byte 548 + 18 k.
            const size_t entry = 3 * 512 + 548 + 18 * slot;
            EXPECT_EQ(std::vector<uint8_t>(image.begin() + entry, image.begin() + entry + 10),
                      Hex(c.nameBytes));
            const std::string row = layout[5 + slot];
            EXPECT_EQ(row.substr(row.rfind(" | ") + 3),
                      std::string(option) == "-L" ? c.fileName : c.path);
        }
    }
}

TEST(LayoutFile, ExistingLayoutFileIsOverwritten) {
    TempDir dir;
    MakeAtr(dir / "a.atr");
    WriteFile(dir / "list.txt", "a.atr\n");
    WriteFile(dir / "layout.txt", std::string(100000, 'x') + "\n");
    RunResult r = RunCorvane({"-L", "layout.txt", "list.txt", "out.img"}, dir.Path().string());
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(ReadTextFile(dir / "layout.txt"),
              Text(Table(1, 6, {"| 1A |  S  |       23 |    720 | A          | a.atr"})));
}

// The image is complete before the layout file is begun, so a layout file
// that fails is reported and the run still succeeds, with its inputs as
// they were. Rows that need what this machine cannot give are skipped, the
// others still run.
TEST(LayoutFile, FailureIsReportedAndTheRunSucceeds) {
    struct Case {
        const char* name;
        std::string layoutFile;
        std::string message;
        bool closeFails = false;
    };
    const std::vector<Case> cases = {
        {"in a missing directory", "nodir/layout.txt",
         "unable to create partition list file nodir/layout.txt"},
        {"a directory", "layoutdir", "unable to create partition list file layoutdir"},
        // "full" is a full device made in the test's folder, where one can be.
        {"on a full disk", "full", "error writing partition list file full"},
        // Every write succeeds, the close fails (as on NFS or over a quota).
        {"whose close fails", "layout.txt", "error writing partition list file layout.txt", true},
    };
    std::string skipped;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        if (c.layoutFile == "full") {
            const std::string why = MakeFullDevice(dir / "full");
            if (!why.empty()) {
                skipped += std::string(" the full-disk row needs a full device: ") + why + ".";
                continue;
            }
        }
        MakeAtr(dir / "a.atr");
        WriteFile(dir / "list.txt", "a.atr\n");
        fs::create_directory(dir / "layoutdir");
        const std::string atr = ReadFile(dir / "a.atr");
        std::optional<FailingClose> failing;
        if (c.closeFails) {
            failing.emplace("*layout.txt*");
            if (!failing->SkipReason().empty()) {
                skipped += " the failing-close row: " + failing->SkipReason() + ".";
                continue;
            }
        }
        RunResult r = RunCorvane({"-l", c.layoutFile, "list.txt", "out.img"}, dir.Path().string());
        failing.reset();
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.Lines(),
                  Concat(kBanner, Concat({"checking images...", "calculating image layout",
                                          "total image size is 1MB (300 CD sectors)"},
                                         Concat(Closing(c.layoutFile), {c.message}))));
        EXPECT_EQ(r.err, "");
        EXPECT_EQ(ReadBytes(dir / "out.img").size(), 1200u * 512);
        EXPECT_FALSE(fs::exists(dir.Path() / "nodir"));
        EXPECT_TRUE(fs::is_empty(dir / "layoutdir"));
        EXPECT_TRUE(ReadFile(dir / "a.atr") == atr);
        EXPECT_EQ(ReadFile(dir / "list.txt"), "a.atr\n");
    }
    if (!skipped.empty()) {
        GTEST_SKIP() << "skipped rows:" << skipped;
    }
}
