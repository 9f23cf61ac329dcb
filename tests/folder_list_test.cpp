// SPDX-License-Identifier: MIT
// A folder as the file list, through the built binary: the list it makes
// (its own *.atr files by name, then its sub-folders the same way, a "--"
// before each further folder's files), shown with -v, and an image byte for
// byte the one that list written out as a file gives.

#include "TestSupport.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace testsupport;

namespace {

struct FolderCase {
    const char* name;
    // Made below the scratch folder: a name ending in '/' is an empty
    // folder, a name ending in ".txt" or ".bak" (or none at all) a short
    // text file, "!" in front a file named *.atr that holds no ATR image,
    // any other name an ATR image of its own size and data.
    std::vector<std::string> files;
    const char* operand;
    // The list it makes, as the rule gives it.
    std::vector<std::string> list;
};

void MakeFiles(const TempDir& dir, const std::vector<std::string>& files) {
    uint8_t seed = 1;
    for (const std::string& file : files) {
        const bool bad = file[0] == '!';
        const std::string path = dir / (bad ? file.substr(1) : file);
        fs::create_directories(fs::path(path).parent_path());
        if (file.back() == '/') {
            fs::create_directories(path);
        } else if (bad || file.find(".atr") == std::string::npos) {
            WriteFile(path, "not an ATR image\n");
        } else {
            AtrSpec spec;
            spec.sectorSize = seed % 2 ? 128 : 256;
            spec.sectors = 720 + seed;
            spec.seed = seed++;
            MakeAtr(path, spec);
        }
    }
}

std::string Joined(const std::vector<std::string>& lines) {
    std::string text;
    for (const std::string& line : lines) {
        text += line + "\n";
    }
    return text;
}

} // namespace

// Two names that differ from the others in case: on Windows, where such
// names are one file, they differ in their letters too.
#if defined(_WIN32)
const char* const kUpper = "games/C.ATR";
const char* const kMixed = "games/d.Atr";
const std::vector<std::string> kByteOrder = {"games/.atr",  "games/10.atr", "games/9.atr",
                                             "games/C.ATR", "games/a.atr",  "games/b.atr",
                                             "games/d.Atr"};
#else
const char* const kUpper = "games/B.ATR";
const char* const kMixed = "games/a.Atr";
const std::vector<std::string> kByteOrder = {"games/.atr",  "games/10.atr", "games/9.atr",
                                             "games/B.ATR", "games/a.Atr",  "games/a.atr",
                                             "games/b.atr"};
#endif

TEST(FolderList, AFolderIsTheListItsImagesMake) {
    const FolderCase cases[] = {
        {"a folder's images in byte order of their names, other files ignored",
         {"games/b.atr", "games/a.atr", kUpper, kMixed, "games/10.atr", "games/9.atr",
          "games/readme.txt", "games/atr", "games/x.atr.bak", "games/.atr", "games/empty/"},
         "games",
         kByteOrder},
        {"sub-folders after the folder's own images, each further folder a new list",
         {"games/b/x.atr", "games/z.atr", "games/a/deep/y.atr", "games/a/w.atr", "games/a/v.atr",
          "games/c/", "games/c.atr/u.atr"},
         "games",
         {"games/z.atr", "--", "games/a/v.atr", "games/a/w.atr", "--", "games/a/deep/y.atr", "--",
          "games/b/x.atr", "--", "games/c.atr/u.atr"}},
        {"a folder with sub-folders only: no break before the first images",
         {"games/one/a.atr", "games/two/b.atr", "games/notes.txt"},
         "games/",
         {"games/one/a.atr", "--", "games/two/b.atr"}},
        {"the current folder, a file named *.atr that is no ATR image reported",
         {"a.atr", "!bad.atr", "sub/c.atr"},
         ".",
         {"./a.atr", "./bad.atr", "--", "./sub/c.atr"}},
        {"more images than a partition list holds, in one folder",
         {"many/01.atr", "many/02.atr", "many/03.atr", "many/04.atr", "many/05.atr", "many/06.atr",
          "many/07.atr", "many/08.atr", "many/09.atr", "many/10.atr", "many/11.atr", "many/12.atr",
          "many/13.atr", "many/14.atr", "many/15.atr", "many/16.atr", "many/17.atr"},
         "many",
         {"many/01.atr", "many/02.atr", "many/03.atr", "many/04.atr", "many/05.atr", "many/06.atr",
          "many/07.atr", "many/08.atr", "many/09.atr", "many/10.atr", "many/11.atr", "many/12.atr",
          "many/13.atr", "many/14.atr", "many/15.atr", "many/16.atr", "many/17.atr"}},
    };
    for (const FolderCase& c : cases) {
        for (const bool verbose : {false, true}) {
            SCOPED_TRACE(std::string(c.name) + (verbose ? ", -v" : ""));
            TempDir dir;
            MakeFiles(dir, c.files);
            const std::vector<std::string> options =
                verbose ? std::vector<std::string>{"-v"} : std::vector<std::string>{};

            // The list written out, as a user would.
            WriteFile(dir / "made.txt", Joined(c.list));
            RunResult fromList =
                RunCorvane(Concat(options, {"made.txt", "cd.img"}), dir.Path().string());
            ASSERT_EQ(fromList.status, 0) << fromList.out;
            const std::vector<uint8_t> expected = ReadBytes(dir / "cd.img");
            fs::remove(dir / "made.txt");
            fs::remove(dir / "cd.img");

            RunResult fromFolder =
                RunCorvane(Concat(options, {c.operand, "cd.img"}), dir.Path().string());
            EXPECT_EQ(fromFolder.status, 0) << fromFolder.out;
            EXPECT_EQ(fromFolder.err, "");
            // Only -v shows the list, right after "checking images...".
            std::vector<std::string> lines = fromList.Lines();
            if (verbose) {
                const auto at = lines.begin() + kBanner.size() + 1;
                std::vector<std::string> shown = {std::string("file list made from the folder ") +
                                                  c.operand + ":"};
                shown = Concat(shown, c.list);
                lines.insert(at, shown.begin(), shown.end());
            }
            EXPECT_EQ(fromFolder.Lines(), lines);
            EXPECT_EQ(ReadBytes(dir / "cd.img"), expected);
        }
    }
}

TEST(FolderList, AFolderWithoutImagesWritesNothing) {
    const struct {
        const char* name;
        std::vector<std::string> files;
        const char* operand;
    } cases[] = {
        {"an empty folder", {"empty/"}, "empty"},
        {"other files and empty sub-folders only",
         {"games/readme.txt", "games/a.atr.bak", "games/sub/", "games/more/notes"},
         "games"},
    };
    for (const auto& c : cases) {
        for (const bool verbose : {false, true}) {
            SCOPED_TRACE(std::string(c.name) + (verbose ? ", -v" : ""));
            TempDir dir;
            MakeFiles(dir, c.files);
            const std::set<std::string> before = DirectoryEntries(dir.Path().string());
            RunResult r = RunCorvane(verbose ? std::vector<std::string>{"-v", c.operand, "cd.img"}
                                             : std::vector<std::string>{c.operand, "cd.img"},
                                     dir.Path().string());
            EXPECT_EQ(r.status, 1);
            EXPECT_EQ(r.Lines(), Concat(kBanner, {"checking images...",
                                                  std::string("no .atr files in ") + c.operand +
                                                      " or its sub-folders",
                                                  "no valid ATR images found, exiting"}));
            EXPECT_EQ(DirectoryEntries(dir.Path()), before);
        }
    }
}

#if !defined(_WIN32)
// A link to an image is an image; a link to a folder is not followed, so a
// link back up cannot make the list endless.
TEST(FolderList, LinksToImagesCountLinksToFoldersDoNot) {
    TempDir dir;
    MakeFiles(dir, {"games/a.atr", "games/sub/b.atr", "elsewhere/c.atr"});
    fs::create_symlink("../elsewhere/c.atr", dir / "games/link.atr");
    fs::create_directory_symlink("..", dir / "games/up");
    fs::create_directory_symlink("../elsewhere", dir / "games/other");
    RunResult r = RunCorvane({"-v", "games", "cd.img"}, dir.Path().string());
    EXPECT_EQ(r.status, 0) << r.out;
    const std::vector<std::string> lines = r.Lines();
    ASSERT_GE(lines.size(), kBanner.size() + 6);
    EXPECT_EQ(std::vector<std::string>(lines.begin() + kBanner.size(),
                                       lines.begin() + kBanner.size() + 6),
              (std::vector<std::string>{"checking images...",
                                        "file list made from the folder games:", "games/a.atr",
                                        "games/link.atr", "--", "games/sub/b.atr"}));
    EXPECT_EQ(lines[kBanner.size() + 6], "");
}
#endif
