// SPDX-License-Identifier: MIT
// No run destroys what the user has: an output (the image file, a chunk
// file, the layout file) that is an input or another output, by whatever
// name (another spelling, a hard link, a symbolic link or a chain of them,
// dangling ones included, or another case), is refused before anything is
// written; the layout file is checked again right before it is opened; and
// a split image removes the stale chunk files of an earlier, longer image of
// the same name, and nothing else.

#include "TestSupport.h"

#include "driver/ImageRun.h"
#include "driver/OutputSet.h"
#include "driver/corvane.h"
#include "output/ImageWriter.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <iostream>
#include <map>
#include <set>
#include <string>
#include <vector>

using namespace testsupport;

namespace {

// The smallest image the tool accepts (3 sectors); alone it makes an image
// of 1200 sectors.
AtrSpec ThreeSectors(uint8_t seed) {
    AtrSpec spec;
    spec.sectors = 3;
    spec.seed = seed;
    return spec;
}

// Every entry of a directory with its content (its size for a file over a
// MiB), its target for a link, or "directory".
std::map<std::string, std::string> Snapshot(const fs::path& dir) {
    std::map<std::string, std::string> files;
    for (const auto& entry : fs::directory_iterator(dir)) {
        std::string name = entry.path().filename().string();
        if (fs::is_symlink(entry.symlink_status())) {
            files[name] = "link to " + fs::read_symlink(entry.path()).string();
        } else if (fs::is_directory(entry.symlink_status())) {
            files[name] = "directory";
        } else if (fs::file_size(entry.path()) > (1u << 20)) {
            files[name] = std::to_string(fs::file_size(entry.path())) + " bytes";
        } else {
            files[name] = ReadFile(entry.path().string());
        }
    }
    return files;
}

// corvane without the verification that RunCorvane adds after a success:
// some cases leave files named like chunks behind on purpose.
RunResult RunUnverified(const std::vector<std::string>& args, const std::string& cwd) {
    return RunProgram(CORVANE_BINARY, args, cwd);
}

// Whether this process can make symbolic links: Windows lets only
// privileged users (or developer mode) make them, Wine not at all.
bool CanMakeSymlinks() {
    TempDir dir;
    std::error_code ec;
    fs::create_symlink("target", dir.Path() / "link", ec);
    return !ec;
}

std::vector<std::string> LinesAfter(const std::vector<std::string>& lines,
                                    const std::string& marker) {
    for (size_t i = 0; i < lines.size(); ++i) {
        if (lines[i] == marker) {
            return std::vector<std::string>(lines.begin() + i + 1, lines.end());
        }
    }
    return {};
}

// Both phases in this process, with small chunks, so that chunk names can
// be tried without gigabytes: two images of 720 sectors make 1500 sectors,
// five chunks of 300.
struct SplitRun {
    int status = -1;
    std::vector<std::string> lines;
};

SplitRun RunSplitInProcess(const TempDir& dir) {
    Settings settings;
    settings.split = true;
    settings.sectorsPerChunk = 300;
    settings.fileListName = dir / "list.txt";
    settings.imageName = dir / "cd.img";
    testing::internal::CaptureStdout();
    std::vector<RCPtr<CDBlock>> atrlist;
    int num_images = 0;
    int num_lists = 0;
    ReadFileList(settings.fileListName.c_str(), atrlist, num_images, num_lists);
    SplitRun run;
    run.status = num_images == 0 ? 1 : BuildImage(atrlist, num_lists, settings);
    run.lines = SplitLines(testing::internal::GetCapturedStdout());
    return run;
}

} // namespace

TEST(OutputSet, OutputThatIsAnInputOrAnotherOutputIsRefusedBeforeAnythingIsWritten) {
    // Where links cannot be made (Windows without privileges, Wine), the rows
    // that name one are left out and the others, the case rows among them,
    // still run.
    const bool canLink = CanMakeSymlinks();
    struct Case {
        const char* name;
        std::vector<std::string> args;
        std::string refusal;
        bool imageExists = false; // the image (the last argument) is there before the run
    };
    const std::string input = ": it is an input file";
    const Case cases[] = {
        {"image is the file list",
         {"list.txt", "list.txt"},
         "refusing to overwrite list.txt" + input},
        {"image is a listed image", {"list.txt", "a.atr"}, "refusing to overwrite a.atr" + input},
        {"image is a listed image by another path",
         {"list.txt", "./sub/../a.atr"},
         "refusing to overwrite ./sub/../a.atr" + input},
        {"image is a symlink to the file list",
         {"list.txt", "sym-list"},
         "refusing to overwrite sym-list" + input},
        {"image is a symlink to a listed image",
         {"list.txt", "sym-a"},
         "refusing to overwrite sym-a" + input},
        {"image is a hard link to a listed image",
         {"list.txt", "hard-a"},
         "refusing to overwrite hard-a" + input},
        {"image is a hard link to the file list",
         {"list.txt", "hard-list"},
         "refusing to overwrite hard-list" + input},
        {"chunk is a listed image",
         {"-s", "chunks.txt", "c"},
         "refusing to overwrite c.000" + input},
        {"chunk is the file list",
         {"-s", "lst.000", "lst"},
         "refusing to overwrite lst.000" + input},
        {"chunk is a symlink to a listed image",
         {"-s", "list.txt", "sym"},
         "refusing to overwrite sym.000" + input},
        {"chunk is a symlink to the file list",
         {"-s", "list.txt", "symlst"},
         "refusing to overwrite symlst.000" + input},
        {"chunk is a hard link to a listed image",
         {"-s", "list.txt", "hard"},
         "refusing to overwrite hard.000" + input},
        {"layout is the file list",
         {"-l", "list.txt", "list.txt", "out.img"},
         "refusing to overwrite list.txt" + input},
        {"layout is a listed image",
         {"-L", "a.atr", "list.txt", "out.img"},
         "refusing to overwrite a.atr" + input},
        {"layout is a symlink to a listed image",
         {"-l", "sym-a", "list.txt", "out.img"},
         "refusing to overwrite sym-a" + input},
        {"layout is a hard link to the file list",
         {"-L", "hard-list", "list.txt", "out.img"},
         "refusing to overwrite hard-list" + input},
        {"layout is the image",
         {"-l", "out.img", "list.txt", "out.img"},
         "refusing to write layout file out.img: it is the image file out.img"},
        {"layout is the image by another path",
         {"-l", "./sub/../out.img", "list.txt", "out.img"},
         "refusing to write layout file ./sub/../out.img: it is the image file out.img"},
        {"layout is the chunk",
         {"-s", "-L", "out.img.000", "list.txt", "out.img"},
         "refusing to write layout file out.img.000: it is the image file out.img.000"},
        // Neither file exists yet, so only following the links shows that
        // the layout would be written over the image.
        {"layout is a dangling link to the image",
         {"-l", "lay.lnk", "list.txt", "out.img"},
         "refusing to write layout file lay.lnk: it is the image file out.img"},
        {"image is a dangling link to the layout",
         {"-l", "lay.txt", "list.txt", "img.lnk"},
         "refusing to write layout file lay.txt: it is the image file img.lnk"},
        {"layout is a chain of two links to the image",
         {"-l", "chain1", "list.txt", "out.img"},
         "refusing to write layout file chain1: it is the image file out.img"},
        {"layout is a chain of three links to the image",
         {"-l", "hop1", "list.txt", "out.img"},
         "refusing to write layout file hop1: it is the image file out.img"},
        {"layout is the image through a link to the folder",
         {"-l", "d/cd.img", "list.txt", "cd.img"},
         "refusing to write layout file d/cd.img: it is the image file cd.img"},
        // The image exists already: only its identity shows the clash.
        {"layout is a chain of three links to an existing image",
         {"-l", "hop1", "list.txt", "out.img"},
         "refusing to write layout file hop1: it is the image file out.img",
         true},
        {"layout is an existing image through a link to the folder",
         {"-l", "d/cd.img", "list.txt", "cd.img"},
         "refusing to write layout file d/cd.img: it is the image file cd.img",
         true},
        {"image is a chain of two links to the layout",
         {"-l", "lay.txt", "list.txt", "imgchain1"},
         "refusing to write layout file lay.txt: it is the image file imgchain1"},
        {"chunk is a dangling link to the layout",
         {"-s", "-l", "lay.txt", "list.txt", "cl"},
         "refusing to write layout file lay.txt: it is the image file cl.000"},
        // A file system that ignores case (Windows, macOS) would make these
        // one file; they are refused everywhere.
        {"layout differs from the image only in case",
         {"-l", "CD.IMG", "list.txt", "cd.img"},
         "refusing to write layout file CD.IMG: it is the image file cd.img"},
        {"layout differs from the chunk only in case",
         {"-s", "-l", "CD.IMG.000", "list.txt", "cd.img"},
         "refusing to write layout file CD.IMG.000: it is the image file cd.img.000"},
        {"the case rule at its first letter",
         {"-l", "A.img", "list.txt", "a.img"},
         "refusing to write layout file A.img: it is the image file a.img"},
        {"the case rule at its last letter",
         {"-L", "Z", "list.txt", "z"},
         "refusing to write layout file Z: it is the image file z"},
        {"layout is a link to the image's name in another case",
         {"-L", "case.lnk", "list.txt", "cd.img"},
         "refusing to write layout file case.lnk: it is the image file cd.img"},
    };
    const std::set<std::string> links = {"sym-list", "sym-a",    "sym",    "symlst",
                                         "lay.lnk",  "img.lnk",  "chain1", "imgchain1",
                                         "cl",       "case.lnk", "hop1",   "d/cd.img"};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (!canLink && std::any_of(c.args.begin(), c.args.end(),
                                    [&](const std::string& arg) { return links.count(arg) > 0; })) {
            std::cout << "left out here (it needs a symbolic link): " << c.name << "\n";
            continue;
        }
        TempDir dir;
        fs::create_directory(dir / "sub");
        MakeAtr(dir / "a.atr", ThreeSectors(1));
        MakeAtr(dir / "c.000", ThreeSectors(2));
        WriteFile(dir / "list.txt", "a.atr\n");
        WriteFile(dir / "lst.000", "a.atr\n");
        WriteFile(dir / "chunks.txt", "c.000\n");
        fs::create_hard_link(dir / "a.atr", dir / "hard-a");
        fs::create_hard_link(dir / "a.atr", dir / "hard.000");
        fs::create_hard_link(dir / "list.txt", dir / "hard-list");
        if (canLink) {
            fs::create_symlink("list.txt", dir / "sym-list");
            fs::create_symlink("a.atr", dir / "sym-a");
            fs::create_symlink("a.atr", dir / "sym.000");
            fs::create_symlink("list.txt", dir / "symlst.000");
            fs::create_symlink("out.img", dir / "lay.lnk");
            fs::create_symlink("lay.txt", dir / "img.lnk");
            fs::create_symlink("chain2", dir / "chain1");
            fs::create_symlink("sub/../out.img", dir / "chain2");
            fs::create_symlink("imgchain2", dir / "imgchain1");
            fs::create_symlink("lay.txt", dir / "imgchain2");
            fs::create_symlink("lay.txt", dir / "cl.000");
            fs::create_symlink("CD.IMG", dir / "case.lnk");
            fs::create_symlink("hop2", dir / "hop1");
            fs::create_symlink("sub/hop3", dir / "hop2");
            fs::create_symlink("../out.img", dir / "sub/hop3");
            fs::create_symlink(".", dir / "d");
        }
        if (c.imageExists) {
            WriteFile(dir / c.args.back(), "the earlier image");
        }
        std::map<std::string, std::string> before = Snapshot(dir.Path());

        RunResult r = RunCorvane(c.args, dir.Path().string());
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.Lines(),
                  Concat(kBanner, {"checking images...", "calculating image layout",
                                   "total image size is 1MB (300 CD sectors)", c.refusal}));
        EXPECT_EQ(r.err, "");
        EXPECT_TRUE(Snapshot(dir.Path()) == before) << "the run created or changed a file";
    }
}

TEST(OutputSet, EveryChunkNameAndNoMoreIsCheckedAgainstTheInputsAndTheOtherChunks) {
    if (!CanMakeSymlinks()) {
        GTEST_SKIP() << "its cases include symbolic links, which cannot be made here";
    }
    // Chunks 000 to 004 of exactly 300 sectors each.
    struct Case {
        const char* name;
        const char* second; // the second listed image
        // Symbolic links made before the run: name, target.
        std::vector<std::pair<const char*, const char*>> links;
        std::string refusal;           // empty: the run succeeds
        bool firstChunkExists = false; // chunk 000 is there before the run
    };
    const Case cases[] = {
        {"an input named like a middle chunk",
         "cd.img.003",
         {},
         "refusing to overwrite {}cd.img.003: it is an input file"},
        {"an input named like the last chunk",
         "cd.img.004",
         {},
         "refusing to overwrite {}cd.img.004: it is an input file"},
        // Kept, and named, as every file named like a chunk that no
        // earlier image proves its own.
        {"an input named like the chunk after the last", "cd.img.005", {}, ""},
        {"a chunk that is a dangling link to an earlier chunk",
         "b.atr",
         {{"cd.img.002", "cd.img.000"}},
         "refusing to write image file {}cd.img.002: it is the image file {}cd.img.000"},
        {"a chunk that is a chain of three links to an earlier chunk",
         "b.atr",
         {{"cd.img.001", "l1"}, {"l1", "l2"}, {"l2", "l3"}, {"l3", "cd.img.000"}},
         "refusing to write image file {}cd.img.001: it is the image file {}cd.img.000"},
        {"a chunk that is a chain of three links to an existing earlier chunk",
         "b.atr",
         {{"cd.img.001", "l1"}, {"l1", "l2"}, {"l2", "l3"}, {"l3", "cd.img.000"}},
         "refusing to write image file {}cd.img.001: it is the image file {}cd.img.000",
         true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        std::string prefix = (dir.Path() / "").string();
        auto expand = [&](std::string text) {
            for (size_t at; (at = text.find("{}")) != std::string::npos;) {
                text.replace(at, 2, prefix);
            }
            return text;
        };
        MakeAtr(dir / "a.atr", AtrSpec());
        AtrSpec second;
        second.seed = 7;
        MakeAtr(dir / c.second, second);
        WriteFile(dir / "list.txt", (dir / "a.atr") + "\n" + (dir / c.second) + "\n");
        for (const auto& [link, target] : c.links) {
            fs::create_symlink(target, dir / link);
        }
        if (c.firstChunkExists) {
            WriteFile(dir / "cd.img.000", "the earlier chunk");
        }
        std::map<std::string, std::string> before = Snapshot(dir.Path());

        SplitRun run = RunSplitInProcess(dir);
        ASSERT_FALSE(run.lines.empty());
        if (!c.refusal.empty()) {
            EXPECT_EQ(run.status, 1);
            EXPECT_EQ(run.lines.back(), expand(c.refusal));
            EXPECT_TRUE(Snapshot(dir.Path()) == before) << "the run created or changed a file";
            continue;
        }
        EXPECT_EQ(run.status, 0);
        EXPECT_EQ(LinesAfter(run.lines, "successfully created " + (dir / "cd.img") + ".xxx"),
                  std::vector<std::string>{"kept " + (dir / c.second) +
                                           ": not a chunk of an earlier image"});
        for (const char* chunk :
             {"cd.img.000", "cd.img.001", "cd.img.002", "cd.img.003", "cd.img.004"}) {
            EXPECT_EQ(fs::file_size(dir / chunk), 300u * 512u) << chunk;
        }
        EXPECT_EQ(ReadFile(dir / c.second), before[c.second]) << "the input was changed";
    }
}

namespace {

// Chunk 000 of an earlier split image, written from the format's rules: the
// config sector's tail with the signature, the info sector (the tool's text
// of another version, one partition list, the list of lists at sector 2),
// the list of lists naming sector 3, and the partition list at sectors 3 to
// 10 whose slot 0 (block byte 548) describes one image of 720 sectors
// (length field 721, a block of 361 sectors) starting at `start`. Zero bytes
// follow up to `bytes` (a sparse file beyond).
void WriteEarlierFirstChunk(const std::string& path, uint32_t start, uint64_t bytes) {
    std::string directory(11 * 512, '\xff');
    const std::vector<uint8_t> tail = Hex(kConfigSectorTail);
    directory.replace(0, 162, 162, '\0');
    directory.replace(162, tail.size(), std::string(tail.begin(), tail.end()));
    const std::string text = "created with Corvane V"
                             "0.12\x9b";
    directory.replace(512, text.size(), text);
    directory.replace(512 + 256, 5, std::string("\x01\x00\x02\x00\x00", 5));
    directory.replace(2 * 512, 3, std::string("\x03\x00\x00", 3));
    const char entry[18] = {'A',
                            0,
                            0,
                            0,
                            0,
                            0,
                            0,
                            0,
                            0,
                            0,
                            0x10,
                            char(0x80),
                            char(start & 0xFF),
                            char((start >> 8) & 0xFF),
                            char((start >> 16) & 0xFF),
                            char(0xD1),
                            0x02,
                            0x00};
    directory.replace(3 * 512 + 548, 18, std::string(entry, 18));
    WriteFile(path, directory);
    fs::resize_file(path, bytes);
}

} // namespace

// A later chunk name is removed only when the earlier image's own directory
// proves it one of its chunks: chunk 000 holds the directory of an image
// whose size (the last entry's start and length, the fill, the trailer)
// gives as many chunks as there are beyond this run's last, and the file is
// a regular file, not a link, of exactly the size its chunk had, neither an
// input nor the layout file, with every chunk of the chain before it gone.
// Every other file named like a chunk stays, with one line each.
TEST(OutputSet, SplitImageRemovesOnlyTheChunksTheEarlierImageProves) {
    if (!CanMakeSymlinks()) {
        GTEST_SKIP() << "its cases include symbolic links, which cannot be made here";
    }
    struct Case {
        const char* name;
        std::vector<std::string> args;
        std::string list;
        // Made before the run: "earlier1/2/3" a chunk 000 of an earlier
        // image of 1, 2 or 3 chunks, "short2" the 2-chunk directory in a
        // chunk 000 of 614,400 bytes, "text" the tool's text alone in a
        // 1 GiB chunk 000, "chunk" a whole chunk (1 GiB, sparse), "tail2"
        // and "tail3" the last chunk of the 2- and 3-chunk image, "tail2+"
        // one sector more, "atr" an image, "dir" a directory, "link" a link
        // to target.img, "hard" a hard link to a.atr, anything else that
        // text.
        std::map<std::string, std::string> made;
        std::vector<std::string> after; // lines after the success line
        std::vector<std::string> removed;
        bool sound; // nothing named like a chunk is left over
    };
    const std::vector<std::string> kSplit = {"-s", "list.txt", "st.img"};
    const std::string kept = ": not a chunk of an earlier image";
    const std::string gone = "removed stale chunk file ";
    const Case cases[] = {
        {"a file written after a one-chunk image is no chunk of it",
         kSplit,
         "a.atr\n",
         {{"st.img.000", "earlier1"}, {"st.img.001", std::string(4096, 'r')}},
         {"kept st.img.001" + kept},
         {},
         false},
        {"the one later chunk of a two-chunk image, of exactly its size, goes",
         kSplit,
         "a.atr\n",
         {{"st.img.000", "earlier2"}, {"st.img.001", "tail2"}},
         {gone + "st.img.001"},
         {"st.img.001"},
         true},
        {"one sector more than the earlier last chunk had is kept",
         kSplit,
         "a.atr\n",
         {{"st.img.000", "earlier2"}, {"st.img.001", "tail2+"}},
         {"kept st.img.001" + kept},
         {},
         false},
        {"both later chunks of a three-chunk image go",
         kSplit,
         "a.atr\n",
         {{"st.img.000", "earlier3"}, {"st.img.001", "chunk"}, {"st.img.002", "tail3"}},
         {gone + "st.img.001", gone + "st.img.002"},
         {"st.img.001", "st.img.002"},
         true},
        {"a chunk gone from the chain leaves the rest proven",
         kSplit,
         "a.atr\n",
         {{"st.img.000", "earlier3"}, {"st.img.002", "tail3"}},
         {gone + "st.img.002"},
         {"st.img.002"},
         true},
        {"a file of another size breaks the chain: what follows stays",
         kSplit,
         "a.atr\n",
         {{"st.img.000", "earlier3"}, {"st.img.001", "tail3"}, {"st.img.002", "tail3"}},
         {"kept st.img.001" + kept, "kept st.img.002" + kept},
         {},
         false},
        {"beyond the earlier image's last chunk nothing is its chunk",
         kSplit,
         "a.atr\n",
         {{"st.img.000", "earlier2"},
          {"st.img.001", "tail2"},
          {"st.img.002", "tail2"},
          {"st.img.005", "notes"}},
         {gone + "st.img.001", "kept st.img.002" + kept, "kept st.img.005" + kept},
         {"st.img.001"},
         false},
        {"the tool's text without a directory proves nothing",
         kSplit,
         "a.atr\n",
         {{"st.img.000", "text"}, {"st.img.001", "chunk"}},
         {"kept st.img.001" + kept},
         {},
         false},
        {"a chunk 000 shorter than its directory says proves nothing",
         kSplit,
         "a.atr\n",
         {{"st.img.000", "short2"}, {"st.img.001", "tail2"}},
         {"kept st.img.001" + kept},
         {},
         false},
        {"without an earlier chunk 000 nothing is proven",
         kSplit,
         "a.atr\n",
         {{"st.img.001", "chunk"}},
         {"kept st.img.001" + kept},
         {},
         false},
        {"a chunk 000 without the tool's text proves nothing (the volumes of a split archive)",
         kSplit,
         "a.atr\n",
         {{"st.img.000", "volume 1"}, {"st.img.001", "volume 2"}},
         {"kept st.img.001" + kept},
         {},
         false},
        {"a listed image named like the next chunk is kept and named, and so is what follows",
         kSplit,
         "a.atr\nst.img.001\n",
         {{"st.img.000", "earlier3"}, {"st.img.001", "atr"}, {"st.img.002", "tail3"}},
         {"kept st.img.001" + kept, "kept st.img.002" + kept},
         {},
         false},
        {"a hard link to a listed image of the chunk's size is kept and named",
         kSplit,
         "a.atr\n",
         {{"st.img.000", "earlier2"}, {"st.img.001", "hard"}},
         {"kept st.img.001" + kept},
         {},
         false},
        {"a symbolic link stays, and so does its target",
         kSplit,
         "a.atr\n",
         {{"st.img.000", "earlier2"}, {"target.img", "tail2"}, {"st.img.001", "link"}},
         {"kept st.img.001" + kept},
         {},
         false},
        {"a directory stays",
         kSplit,
         "a.atr\n",
         {{"st.img.000", "earlier2"}, {"st.img.001", "dir"}},
         {"kept st.img.001" + kept},
         {},
         false},
        {"the layout file named like the next chunk is written, not removed, and what follows "
         "stays",
         {"-s", "-L", "st.img.001", "list.txt", "st.img"},
         "a.atr\n",
         {{"st.img.000", "earlier3"}, {"st.img.001", "chunk"}, {"st.img.002", "tail3"}},
         {"kept st.img.002" + kept, "creating layout file st.img.001"},
         {},
         false},
        {"without -s chunk files are left alone, and both images are named",
         {"list.txt", "st.img"},
         "a.atr\n",
         {{"st.img.000", "earlier2"}, {"st.img.001", "tail2"}},
         {"both st.img and st.img.000 are on disk: tell corvane-inspect which one to check "
          "(st.img.000 for the split image, --single st.img for the plain one)"},
         {},
         false},
        {"a plain image beside the chunks is named",
         kSplit,
         "a.atr\n",
         {{"st.img", "old"}},
         {"both st.img.000 and st.img are on disk: tell corvane-inspect which one to check "
          "(st.img.000 for the split image, --single st.img for the plain one)"},
         {},
         false},
    };
    // The sizes that the format's rules give the three earlier images. Its
    // one image starts at sector 11 (after the 11 directory sectors), at
    // 2,097,091 or at 4,194,043, and takes 361 sectors: the data end at 372,
    // 2,097,452 or 4,194,404. 372 is below 450: 1200 sectors in all. 2,097,452
    // is 2 past a multiple of 225: 223 fill sectors, and one more to a
    // multiple of 4, then 600: 2,098,276 sectors, 1124 beyond the first
    // chunk. 4,194,404 is 179 past one: 46 and 2 more, 4,195,052 in all, 748
    // beyond two chunks.
    const uint64_t kChunk = uint64_t(kSectorsPerChunk) * 512;
    const uint64_t kTail2 = 1124 * 512, kTail3 = 748 * 512;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        MakeAtr(dir / "a.atr", ThreeSectors(1));
        // As long as the earlier last chunk was: a hard link to it would be
        // taken for that chunk but for being an input.
        fs::resize_file(dir / "a.atr", kTail2);
        WriteFile(dir / "list.txt", c.list);
        for (const auto& [name, kind] : c.made) {
            const std::string path = dir / name;
            auto sized = [&path](uint64_t bytes) {
                WriteFile(path, "");
                fs::resize_file(path, bytes);
            };
            if (kind == "earlier1") {
                WriteEarlierFirstChunk(path, 11, 1200 * 512);
            } else if (kind == "earlier2") {
                WriteEarlierFirstChunk(path, 2097091, kChunk);
            } else if (kind == "earlier3") {
                WriteEarlierFirstChunk(path, 4194043, kChunk);
            } else if (kind == "short2") {
                WriteEarlierFirstChunk(path, 2097091, 1200 * 512);
            } else if (kind == "text") {
                WriteFile(path, std::string(512, '\0') +
                                    "created with Corvane V"
                                    "0.12\x9b" +
                                    std::string(485, '\xff'));
                fs::resize_file(path, kChunk);
            } else if (kind == "chunk") {
                sized(kChunk);
            } else if (kind == "tail2" || kind == "tail2+") {
                sized(kTail2 + (kind == "tail2+" ? 512 : 0));
            } else if (kind == "tail3") {
                sized(kTail3);
            } else if (kind == "atr") {
                MakeAtr(path, ThreeSectors(2));
                fs::resize_file(path, kTail2);
            } else if (kind == "dir") {
                fs::create_directory(path);
            } else if (kind == "link") {
                fs::create_symlink("target.img", path);
            } else if (kind == "hard") {
                fs::create_hard_link(dir / "a.atr", path);
            } else {
                WriteFile(path, kind);
            }
        }
        std::map<std::string, std::string> before = Snapshot(dir.Path());

        RunResult r = RunUnverified(c.args, dir.Path().string());
        EXPECT_EQ(r.status, 0) << r.out;
        const bool split = c.args.front() == "-s";
        std::vector<std::string> expected = {"successfully created st.img" +
                                             std::string(split ? ".xxx" : "")};
        EXPECT_EQ(LinesAfter(r.Lines(), "creating image"), Concat(expected, c.after));

        // What the run wrote itself: its one chunk (or image) and the layout.
        std::vector<std::string> written = {split ? "st.img.000" : "st.img"};
        if (c.args[1] == "-L") {
            written.push_back(c.args[2]);
        }
        std::map<std::string, std::string> now = Snapshot(dir.Path());
        for (const auto& entry : before) {
            // A plain reference: a lambda may not capture a structured
            // binding in C++17.
            const std::string& name = entry.first;
            const std::string& content = entry.second;
            auto in = [&](const std::vector<std::string>& names) {
                return std::find(names.begin(), names.end(), name) != names.end();
            };
            if (in(c.removed)) {
                EXPECT_EQ(now.count(name), 0u) << name << " was not removed";
            } else if (!in(written)) {
                EXPECT_TRUE(now.count(name) && now[name] == content) << name << " was changed";
            }
        }
        EXPECT_EQ(now.size(), before.size() + (now.count(written[0]) && !before.count(written[0])) -
                                  c.removed.size())
            << "a file was left beside the outputs";
        if (c.sound) {
            ExpectImageSound("st.img", 0, dir.Path().string());
        }
    }
}

// A proven chunk that cannot be removed (here a file mounted over its name,
// which no unlink takes away) is named, and the rest of the earlier chain
// is still removed: it stays proven by the directory.
TEST(OutputSet, AChunkThatCannotBeRemovedLeavesTheRestOfTheChainProven) {
    TempDir dir;
    MakeAtr(dir / "a.atr", ThreeSectors(1));
    WriteFile(dir / "list.txt", "a.atr\n");
    // The three-chunk image of the test above: 1 GiB, 1 GiB, 748 sectors.
    const uint64_t kChunk = uint64_t(kSectorsPerChunk) * 512;
    WriteEarlierFirstChunk(dir / "st.img.000", 4194043, kChunk);
    for (const char* name : {"st.img.001", "chunk.src"}) {
        WriteFile(dir / name, "");
        fs::resize_file(dir / name, kChunk);
    }
    WriteFile(dir / "st.img.002", "");
    fs::resize_file(dir / "st.img.002", 748 * 512);
    TestMount mounted(dir / "st.img.001", "--bind " + ShellQuote(dir / "chunk.src"));
    if (!mounted.Mounted()) {
        GTEST_SKIP() << "cannot bind-mount a file here (it needs root and Linux)";
    }
    RunResult r = RunUnverified({"-s", "list.txt", "st.img"}, dir.Path().string());
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_EQ(LinesAfter(r.Lines(), "creating image"),
              (std::vector<std::string>{"successfully created st.img.xxx",
                                        "cannot remove stale chunk file st.img.001",
                                        "removed stale chunk file st.img.002"}));
    EXPECT_FALSE(fs::exists(dir / "st.img.002"));
}

// Chunk numbers run to 999, with chunks of 6 sectors in this process. The
// earlier image holds 13 images of 720 sectors (361 sectors each) and one
// of 991 (496) after its 11 directory sectors: the data end at 5200, 25
// past a multiple of 225, so 200 fill sectors (5400, a multiple of 4) and
// the trailer make 6000 sectors, chunks 000 to 999. The later image of one
// image has 1200 sectors, chunks 000 to 199: 200 to 999 are the earlier
// image's own, and a file named like a chunk 1000 is no chunk at all.
TEST(OutputSet, StaleChunksAreRemovedUpTo999) {
    TempDir dir;
    std::string earlier;
    for (int i = 0; i < 14; ++i) {
        AtrSpec spec;
        spec.sectors = i == 13 ? 991 : 720;
        spec.seed = static_cast<uint8_t>(i + 1);
        const std::string name = dir / ("e" + std::to_string(i) + ".atr");
        MakeAtr(name, spec);
        earlier += name + "\n";
    }
    WriteFile(dir / "earlier.txt", earlier);
    MakeAtr(dir / "a.atr", ThreeSectors(1));
    WriteFile(dir / "list.txt", (dir / "a.atr") + "\n");
    auto build = [&dir](const std::string& list) {
        Settings settings;
        settings.split = true;
        settings.sectorsPerChunk = 6;
        settings.fileListName = dir / list;
        settings.imageName = dir / "cd.img";
        testing::internal::CaptureStdout();
        std::vector<RCPtr<CDBlock>> atrlist;
        int num_images = 0;
        int num_lists = 0;
        ReadFileList(settings.fileListName.c_str(), atrlist, num_images, num_lists);
        EXPECT_EQ(BuildImage(atrlist, num_lists, settings), 0);
        return SplitLines(testing::internal::GetCapturedStdout());
    };
    build("earlier.txt");
    ASSERT_EQ(fs::file_size(dir / "cd.img.999"), 6u * 512u);
    WriteFile(dir / "cd.img.1000", std::string(6 * 512, '\0'));
    std::vector<std::string> removed =
        LinesAfter(build("list.txt"), "successfully created " + (dir / "cd.img") + ".xxx");
    ASSERT_EQ(removed.size(), 800u);
    EXPECT_EQ(removed.front(), "removed stale chunk file " + (dir / "cd.img.200"));
    EXPECT_EQ(removed.back(), "removed stale chunk file " + (dir / "cd.img.999"));
    std::set<std::string> entries = DirectoryEntries(dir.Path());
    EXPECT_EQ(entries.size(), 14u + 1u + 2u + 200u + 1u);
    EXPECT_EQ(entries.count("cd.img.199"), 1u);
    EXPECT_EQ(entries.count("cd.img.200"), 0u);
    EXPECT_EQ(entries.count("cd.img.1000"), 1u);
}

TEST(OutputSet, ANameThatChangesAfterTheCheckIsNotReplaced) {
    if (!CanMakeSymlinks()) {
        GTEST_SKIP() << "its case makes a symbolic link";
    }
    // The outputs are opened and checked first; when the layout file's name
    // then leads elsewhere (here to the image, as a link made meanwhile
    // would), the rename of the layout file is refused and the file now
    // under its name, the image, stays as it is.
    TempDir dir;
    MakeAtr(dir / "a.atr", ThreeSectors(1));
    WriteFile(dir / "list.txt", (dir / "a.atr") + "\n");
    std::vector<RCPtr<CDBlock>> atrlist;
    int num_images = 0;
    int num_lists = 0;
    testing::internal::CaptureStdout();
    ReadFileList((dir / "list.txt").c_str(), atrlist, num_images, num_lists);
    Settings settings;
    settings.fileListName = dir / "list.txt";
    settings.imageName = dir / "out.img";
    settings.layoutRequested = true;
    settings.layoutFileName = dir / "lay.txt";
    OutputSet outputs(settings, {settings.imageName}, RunInputs(atrlist, {}, {}));
    ASSERT_TRUE(outputs.Open());
    ASSERT_NE(outputs.LayoutFile(), nullptr);
    std::FILE* layout = outputs.LayoutFile()->Begin(true);
    ASSERT_NE(layout, nullptr);
    std::fputs("layout text\n", layout);
    ASSERT_TRUE(outputs.LayoutFile()->End());
    fs::remove(dir / "lay.txt");
    WriteFile(settings.imageName, "the image");
    fs::create_symlink("out.img", dir / "lay.txt");
    EXPECT_FALSE(outputs.LayoutFile()->Commit());
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(ReadFile(settings.imageName), "the image");
}
