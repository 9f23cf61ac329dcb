// SPDX-License-Identifier: MIT
// What differs between Windows and POSIX systems, end to end: file lists
// written by Windows editors, non-ASCII file names, Windows path spellings,
// and the text line end of the layout file. The image bytes themselves are
// the same everywhere; the byte-for-byte tests elsewhere run on both.

#include "TestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>

using namespace testsupport;

namespace {

const std::string kInput = ": it is an input file";

// The last column of the layout file's entry lines, in slot order.
std::vector<std::string> FullNames(const std::string& layoutFile) {
    std::vector<std::string> names;
    for (const std::string& line : SplitLines(ReadTextFile(layoutFile))) {
        size_t bar = line.rfind(" | ");
        if (line.size() > 4 && line[0] == '|' && line[2] != 'I' && bar != std::string::npos &&
            line.compare(bar + 3, std::string::npos, "<empty>") != 0) {
            names.push_back(line.substr(bar + 3));
        }
    }
    return names;
}

} // namespace

// A UTF-8 byte-order mark before the first line and CR LF line ends, as
// Windows editors write them: every line names its image, on every
// platform (a byte-order mark can never be part of a path).
TEST(Platform, FileListWithByteOrderMarkAndCrLf) {
    TempDir dir;
    MakeAtr(dir / "a.atr");
    MakeAtr(dir / "b.atr");
    WriteFile(dir / "list.txt", "\xEF\xBB\xBF"
                                "a.atr\r\n--\r\nb.atr\r\n");
    RunResult r = RunCorvane({"-v", "-l", "lay.txt", "list.txt", "cd.img"}, dir.Path().string());
    ASSERT_EQ(r.status, 0) << r.out;
    std::vector<std::string> lines = r.Lines();
    EXPECT_NE(std::find(lines.begin(), lines.end(), "found 2 ATR images, need 2 partition list(s)"),
              lines.end())
        << r.out;
    EXPECT_EQ(FullNames(dir / "lay.txt"), (std::vector<std::string>{"a.atr", "b.atr"}));
}

// The layout file is text: CR LF line ends on Windows, LF elsewhere; the
// image is written in binary mode, byte for byte alike (checked whole by
// the image tests).
TEST(Platform, LayoutFileHasThePlatformsLineEnd) {
    TempDir dir;
    MakeAtr(dir / "a.atr");
    WriteFile(dir / "list.txt", "a.atr\n");
    RunResult r = RunCorvane({"-l", "lay.txt", "list.txt", "cd.img"}, dir.Path().string());
    ASSERT_EQ(r.status, 0) << r.out;
    std::string raw = ReadFile(dir / "lay.txt");
    size_t lineFeeds = size_t(std::count(raw.begin(), raw.end(), '\n'));
    EXPECT_EQ(lineFeeds, 102u);
#if defined(_WIN32)
    EXPECT_EQ(size_t(std::count(raw.begin(), raw.end(), '\r')), lineFeeds);
    EXPECT_EQ(raw.find("\n"), raw.find("\r\n") + 1);
#else
    EXPECT_EQ(raw.find('\r'), std::string::npos);
#endif
}

// Names with non-ASCII letters, in a UTF-8 file list and on the command
// line, open, are shown as written, and are recognised as the same file
// when an output would overwrite them.
TEST(Platform, NonAsciiFileNames) {
    const std::string cafe = "Caf\xC3\xA9.atr"; // Café.atr
    const std::string image = "\xC3\x9C"
                              "bung.img"; // Übung.img
    const std::string folder = "Sp\xC3\xAD"
                               "ele"; // Spíele
    TempDir dir;
    fs::create_directory(dir.Path() / fs::u8path(folder));
    MakeAtr(dir / cafe);
    MakeAtr(dir / (folder + "/" + cafe));
    WriteFile(dir / "list.txt", cafe + "\n" + folder + "/" + cafe + "\n");
    RunResult r = RunCorvane({"-l", "lay.txt", "list.txt", image}, dir.Path().string());
    ASSERT_EQ(r.status, 0) << r.out;
    EXPECT_EQ(r.Lines(),
              Concat(kBanner, {"checking images...", "calculating image layout",
                               "total image size is 1MB (375 CD sectors)", "creating image",
                               "successfully created " + image, "creating layout file lay.txt"}));
    EXPECT_TRUE(fs::is_regular_file(dir.Path() / fs::u8path(image)));
    EXPECT_EQ(FullNames(dir / "lay.txt"), (std::vector<std::string>{cafe, folder + "/" + cafe}));

    std::vector<uint8_t> before = ReadBytes(dir / cafe);
    for (const std::string& output : {cafe, "./" + cafe}) {
        SCOPED_TRACE(output);
        r = RunCorvane({"list.txt", output}, dir.Path().string());
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.Lines().back(), "refusing to overwrite " + output + kInput);
        EXPECT_EQ(ReadBytes(dir / cafe), before);
    }

    // The inspector takes the same names: in the list (with a byte-order
    // mark), as the image and as the output.
    const std::string lodz = "\xC5\x81\xC3\xB3"
                             "d\xC5\xBA.atr"; // Łódź.atr
    WriteFile(dir / "bom.txt", "\xEF\xBB\xBF" + cafe + "\n" + folder + "/" + cafe + "\n");
    r = RunInspect({"compare", "bom.txt", image}, dir.Path().string());
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_EQ(r.Lines(), (std::vector<std::string>{image + " matches bom.txt: sound, 2 images in 1 "
                                                           "partition list, every entry and "
                                                           "sector equal"}));
    r = RunInspect({"verify", image}, dir.Path().string());
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    fs::create_directory(dir.Path() / "out");
    r = RunInspect({"extract", image, "1", "1B", "out/" + lodz}, dir.Path().string());
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    std::vector<std::string> written;
    for (const auto& entry : fs::directory_iterator(dir.Path() / "out")) {
        written.push_back(entry.path().filename().u8string());
    }
    EXPECT_EQ(written, std::vector<std::string>{lodz});
    EXPECT_EQ(ReadBytes(dir / ("out/" + lodz)), before);
}

// Paths as Windows users write them: backslashes, forward slashes, a drive
// letter and the \\?\ form of an absolute name. -L keeps what follows the
// last slash of either kind.
TEST(Platform, WindowsPathsInTheFileList) {
#if defined(_WIN32)
    TempDir dir;
    fs::create_directories(dir.Path() / "games" / "more");
    for (const char* name : {"a.atr", "b.atr", "c.atr", "d.atr"}) {
        MakeAtr((dir.Path() / "games" / "more" / name).string());
    }
    std::string absolute = fs::absolute(dir.Path()).string(); // C:\users\...
    std::replace(absolute.begin(), absolute.end(), '/', '\\');
    ASSERT_EQ(absolute[1], ':') << absolute;
    const std::vector<std::string> paths = {
        "games\\more\\a.atr",
        "games/more/b.atr",
        absolute + "\\games\\more\\c.atr",
        "\\\\?\\" + absolute + "\\games\\more\\d.atr",
    };
    std::string list;
    for (const std::string& path : paths) {
        list += path + "\r\n";
    }
    WriteFile(dir / "list.txt", list);
    RunResult r = RunCorvane({"-L", "lay.txt", "list.txt", "cd.img"}, dir.Path().string());
    ASSERT_EQ(r.status, 0) << r.out;
    EXPECT_EQ(FullNames(dir / "lay.txt"),
              (std::vector<std::string>{"a.atr", "b.atr", "c.atr", "d.atr"}));
    r = RunCorvane({"-l", "lay.txt", "list.txt", "cd.img"}, dir.Path().string());
    ASSERT_EQ(r.status, 0) << r.out;
    EXPECT_EQ(FullNames(dir / "lay.txt"), paths);
#else
    GTEST_SKIP() << "a backslash is an ordinary character of a POSIX file name, and there are "
                    "no drive letters";
#endif
}

// On Windows one file has many spellings: another case, backslashes for
// slashes, a .\ in front, a drive-absolute name. Every one of them is
// refused as an output that would overwrite an input.
TEST(Platform, WindowsSpellingsOfAnInputAreRefused) {
#if defined(_WIN32)
    TempDir dir;
    fs::create_directory(dir.Path() / "sub");
    MakeAtr(dir / "sub/a.atr");
    WriteFile(dir / "list.txt", "sub/a.atr\n");
    std::string absolute = fs::absolute(dir.Path() / "sub" / "a.atr").string();
    std::vector<uint8_t> before = ReadBytes(dir / "sub/a.atr");
    for (const std::string& output :
         {std::string("SUB\\A.ATR"), std::string("sub\\a.atr"), std::string(".\\sub\\a.atr"),
          std::string("sub/../sub/a.atr"), absolute}) {
        SCOPED_TRACE(output);
        RunResult r = RunCorvane({"list.txt", output}, dir.Path().string());
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.Lines().back(), "refusing to overwrite " + output + kInput);
        r = RunCorvane({"-L", output, "list.txt", "cd.img"}, dir.Path().string());
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.Lines().back(), "refusing to overwrite " + output + kInput);
        EXPECT_EQ(ReadBytes(dir / "sub/a.atr"), before);
    }
#else
    GTEST_SKIP() << "POSIX file names are case-sensitive and have one separator; the spellings "
                    "they share with Windows are tested with the other output checks";
#endif
}

// An interrupted run (Ctrl-C, Ctrl-Break on Windows) is tried with the other
// output safety cases (OutputSafety.AnInterruptedRunLeavesWhatWasThere).
