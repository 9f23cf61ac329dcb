// SPDX-License-Identifier: MIT
// The encodings a file list comes in, run through the built binaries: UTF-16
// as Windows tools write it (PowerShell 5's `>`, Notepad's "UTF-16", `cmd
// /u`) is read as the UTF-8 it stands for, and a list that is neither is
// reported line by line. Every list is given as its bytes.

#include "TestSupport.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace testsupport;

namespace {

// ASCII text as UTF-16 code units, little-endian or big-endian: a NUL byte
// after or before every character.
std::string Le(const std::string& ascii) {
    std::string out;
    for (char c : ascii) {
        out += c;
        out += '\0';
    }
    return out;
}
std::string Be(const std::string& ascii) {
    std::string out;
    for (char c : ascii) {
        out += '\0';
        out += c;
    }
    return out;
}
std::string Bytes(const char* bytes, size_t size) {
    return std::string(bytes, size);
}

const std::string kMarkLe = "\xFF\xFE";
const std::string kMarkBe = "\xFE\xFF";
const std::string kCafe = "Caf\xC3\xA9.atr";                               // UTF-8 of "Café.atr"
const std::string kCafeLe = Le("Caf") + Bytes("\xE9\x00", 2) + Le(".atr"); // U+00E9
const std::string kSmiley = "\xF0\x9F\x98\x80.atr";                        // U+1F600 in UTF-8
const std::string kReplacement = "\xEF\xBF\xBD";                           // U+FFFD in UTF-8
const std::string kNotUtf16 = " : not valid UTF-16: a surrogate without its pair, or a last "
                              "byte without its partner (shown as U+FFFD)";
// 125 times U+00E9: 250 bytes of UTF-8, 125 UTF-16 units; "dir/" and
// ".atr" around it make a path of 258 bytes.
const std::string kLongName = [] {
    std::string name;
    for (int i = 0; i < 125; ++i) {
        name += "\xC3\xA9";
    }
    return name;
}();
const std::string kLongNameLe = [] {
    std::string units;
    for (int i = 0; i < 125; ++i) {
        units += Bytes("\xE9\x00", 2);
    }
    return units;
}();

// Whether corvane-inspect can be asked about the names of this list here:
// on Windows it opens names beyond ASCII only once it carries the manifest
// that makes UTF-8 its code page, as corvane does.
bool InspectorOpensNames(const std::string& list) {
#if defined(_WIN32)
    for (char c : list) {
        if (static_cast<unsigned char>(c) >= 0x80) {
            return false;
        }
    }
#else
    (void)list;
#endif
    return true;
}

// The full names of the layout file's entries, list after list.
std::vector<std::string> LayoutNames(const std::string& layout) {
    std::vector<std::string> names;
    for (const std::string& line : SplitLines(layout)) {
        const size_t bar = line.rfind("| ");
        if (line.size() > 4 && line[0] == '|' && line[2] >= '1' && line[2] <= '6' &&
            line.compare(bar, std::string::npos, "| <empty>") != 0) {
            names.push_back(line.substr(bar + 2));
        }
    }
    return names;
}

// The last line of a run that left lines out: one of two, three of five.
const char kOneOfTwo[] = "1 of 2 listed images was left out (see above); -e stops instead";
const char kThreeOfFive[] = "3 of 5 listed images were left out (see above); -e stops instead";

// The lines of a successful run after "checking images..." and the reports.
std::vector<std::string> Built(const std::string& size) {
    return {"calculating image layout", "total image size is " + size, "creating image",
            "successfully created cd.img", "creating layout file lay.txt"};
}

} // namespace

TEST(ListEncoding, Utf16ListsAreReadAsTheUtf8TheyStandFor) {
    struct Case {
        const char* name;
        std::string list;
        std::vector<std::string> reports; // the lines between checking and the layout
        std::vector<std::string> entries; // the layout file's full names
        std::string size;                 // of the image
    };
    // One list: 11 directory sectors, then 361 per image, filled up to 600
    // sectors, 600 more of trailer. Two lists: 19 directory sectors.
    const std::string one = "1MB (300 CD sectors)";
    const std::string two = "1MB (375 CD sectors)";
    const Case cases[] = {
        {"PowerShell 5: little-endian with a mark, CR LF",
         kMarkLe + Le("a.atr\r\n") + kCafeLe + Le("\r\n--\r\na.atr\r\n"),
         {},
         {"a.atr", kCafe, "a.atr"},
         "1MB (432 CD sectors)"},
        {"big-endian with a mark", kMarkBe + Be("a.atr\nb.atr"), {}, {"a.atr", "b.atr"}, two},
        {"cmd /u: little-endian without a mark",
         Le("a.atr\r\nb.atr\r\n"),
         {},
         {"a.atr", "b.atr"},
         two},
        {"big-endian without a mark: the first NUL byte at an even offset",
         Be("b.atr\n"),
         {},
         {"b.atr"},
         one},
        {"a mark after a -- line is a character of the next name",
         kMarkLe + Le("a.atr\r\n--\r\n") + kMarkLe + Le("b.atr\r\n"),
         {"\xEF\xBB\xBF"
          "b.atr : error opening \xEF\xBB\xBF"
          "b.atr"},
         {"a.atr"},
         one},
        {"a surrogate pair is one character; a surrogate alone refuses its line",
         kMarkLe + Bytes("\x3D\xD8\x00\xDE", 4) + Le(".atr\n") + Le("x") + Bytes("\x00\xD8", 2) +
             Le("y.atr\n") + Bytes("\x00\xDC", 2) + Le("z.atr\n") + Le("a.atr\nq") +
             Bytes("\x00\xD8", 2),
         {"x" + kReplacement + "y.atr" + kNotUtf16, kReplacement + "z.atr" + kNotUtf16,
          "q" + kReplacement + kNotUtf16},
         {kSmiley, "a.atr"},
         two},
        {"258 characters are counted in UTF-8 bytes",
         kMarkLe + Le("dir/") + kLongNameLe + Le(".atr\r\ndir/") + kLongNameLe +
             Bytes("\xE9\x00", 2) + Le(".atr\r\n"),
         {"dir/" + kLongName + "\xC3\xA9.a : line longer than 258 characters"},
         {"dir/" + kLongName + ".atr"},
         one},
        {"an odd last byte is a broken unit",
         kMarkLe + Le("a.atr\n") + "b",
         {kReplacement + kNotUtf16},
         {"a.atr"},
         one},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        MakeAtr(dir / "a.atr");
        MakeAtr(dir / "b.atr", {256, 720});
        MakeAtr(dir / kCafe);
        MakeAtr(dir / kSmiley);
        fs::create_directory(dir.Path() / "dir");
        MakeAtr(dir / ("dir/" + kLongName + ".atr"));
        WriteFile(dir / "list.txt", c.list);
        RunResult r = RunCorvane({"-l", "lay.txt", "list.txt", "cd.img"}, dir.Path().string());
        EXPECT_EQ(r.status, 0) << r.out;
        std::vector<std::string> expected = Concat(kBanner, {"checking images..."});
        expected = Concat(Concat(expected, c.reports), Built(c.size));
        if (!c.reports.empty()) {
            expected.push_back(c.reports.size() == 1 ? kOneOfTwo : kThreeOfFive);
        }
        EXPECT_EQ(r.Lines(), expected);
        EXPECT_EQ(LayoutNames(ReadTextFile(dir / "lay.txt")), c.entries);
        // compare reads the list by the same reader.
        if (!InspectorOpensNames(c.list)) {
            continue;
        }
        RunResult compare = RunInspect({"compare", "list.txt", "cd.img"}, dir.Path().string());
        EXPECT_EQ(compare.status, 0) << compare.out;
    }
}

// A list in another 8-bit code page (Windows' `dir` before `chcp 65001`
// writes é as the byte E9) names files that do not exist; on Windows, where
// names are UTF-8, the report says what is wrong with the line.
TEST(ListEncoding, ALineThatIsNotUtf8IsReportedWithAHintOnWindows) {
    TempDir dir;
    MakeAtr(dir / "a.atr");
    MakeAtr(dir / kCafe);
    WriteFile(dir / "list.txt", "Caf\xE9.atr\r\na.atr\r\n");
    RunResult r = RunCorvane({"list.txt", "cd.img"}, dir.Path().string());
    EXPECT_EQ(r.status, 0);
    const std::string report = "Caf\xE9.atr : error opening Caf\xE9.atr" + kNotUtf8Hint;
    const std::vector<std::string> lines = r.Lines();
    ASSERT_GT(lines.size(), kBanner.size() + 1);
    EXPECT_EQ(lines[kBanner.size() + 1], report);
    if (!InspectorOpensNames(ReadFile(dir / "list.txt"))) {
        return;
    }
    RunResult compare = RunInspect({"compare", "list.txt", "cd.img"}, dir.Path().string());
    EXPECT_EQ(compare.status, 0) << compare.out;
    EXPECT_EQ(compare.Lines().front(), "left out, as corvane leaves it out: " + report);
}

namespace {

// Code units as UTF-16 bytes in either byte order.
std::string Units(const std::vector<uint16_t>& units, bool littleEndian) {
    std::string out;
    for (uint16_t u : units) {
        const char low = char(u & 0xFF);
        const char high = char(u >> 8);
        out += littleEndian ? std::string{low, high} : std::string{high, low};
    }
    return out;
}

std::vector<uint16_t> AsciiUnits(const std::string& ascii) {
    return std::vector<uint16_t>(ascii.begin(), ascii.end());
}

} // namespace

// Every code point where UTF-8 takes one more byte, the last before and the
// first after the surrogates, the pairs from the lowest to the highest of
// each surrogate half, and each half alone, in both byte orders. Each name
// is "x", the character and ".atr"; the UTF-8 is written out by the rules
// of UTF-8 and UTF-16, not made by the reader.
TEST(ListEncoding, CodePointsAtTheirBoundariesInBothByteOrders) {
    struct Point {
        std::vector<uint16_t> units;
        std::string utf8; // empty: no character (a surrogate alone)
    };
    const Point points[] = {
        {{0x007F}, "\x7F"},
        {{0x0080}, "\xC2\x80"},
        {{0x07FF}, "\xDF\xBF"},
        {{0x0800}, "\xE0\xA0\x80"},
        {{0xD7FF}, "\xED\x9F\xBF"},
        {{0xE000}, "\xEE\x80\x80"},
        {{0xFFFF}, "\xEF\xBF\xBF"},
        {{0xD800, 0xDC00}, "\xF0\x90\x80\x80"}, // U+10000
        {{0xD800, 0xDFFF}, "\xF0\x90\x8F\xBF"}, // U+103FF
        {{0xDBFF, 0xDC00}, "\xF4\x8F\xB0\x80"}, // U+10FC00
        {{0xDBFF, 0xDFFF}, "\xF4\x8F\xBF\xBF"}, // U+10FFFF
        {{0xD800}, ""},
        {{0xDBFF}, ""},
        {{0xDC00}, ""},
        {{0xDFFF}, ""},
    };
    for (bool littleEndian : {true, false}) {
        SCOPED_TRACE(littleEndian ? "little-endian" : "big-endian");
        TempDir dir;
        std::vector<uint16_t> list = {0xFEFF}; // the byte-order mark
        std::vector<std::string> names;
        std::vector<std::string> reports;
        for (const Point& p : points) {
            list.push_back('x');
            list.insert(list.end(), p.units.begin(), p.units.end());
            const std::vector<uint16_t> end = AsciiUnits(".atr\r\n");
            list.insert(list.end(), end.begin(), end.end());
            if (p.utf8.empty()) {
                reports.push_back("x" + kReplacement + ".atr" + kNotUtf16);
            } else {
                names.push_back("x" + p.utf8 + ".atr");
                MakeAtr(dir / names.back(), AtrSpec{128, 3});
            }
        }
        WriteFile(dir / "list.txt", Units(list, littleEndian));
        RunResult r = RunCorvane({"-l", "lay.txt", "list.txt", "cd.img"}, dir.Path().string());
        EXPECT_EQ(r.status, 0) << r.out;
        const std::vector<std::string> lines = r.Lines();
        ASSERT_GT(lines.size(), kBanner.size() + 1 + reports.size());
        EXPECT_EQ(lines[kBanner.size()], "checking images...");
        EXPECT_EQ(std::vector<std::string>(lines.begin() + kBanner.size() + 1,
                                           lines.begin() + kBanner.size() + 1 + reports.size()),
                  reports);
        EXPECT_EQ(lines[kBanner.size() + 1 + reports.size()], "calculating image layout");
        EXPECT_EQ(LayoutNames(ReadTextFile(dir / "lay.txt")), names);
        if (InspectorOpensNames("\x80")) {
            RunResult compare = RunInspect({"compare", "list.txt", "cd.img"}, dir.Path().string());
            EXPECT_EQ(compare.status, 0) << compare.out;
        }
    }
}
