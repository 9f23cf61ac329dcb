// SPDX-License-Identifier: MIT
// The command line, run through the built binary: which arguments are
// options, operands or the layout file name, what a bad command line prints,
// and the exit status.

#include "TestSupport.h"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

using namespace testsupport;

namespace {

// Each test here works from a table of argument lists or a few direct runs, executes corvane and
// compares its complete output, line by line, with text assembled from the constants and helpers
// below. Runs that must leave nothing behind go through ExpectNothingCreated, while accepted ones
// are checked against SuccessLines and the files they add. Except for the version check, runs
// happen in a scratch directory, built anew for each table row, so file names in the arguments are
// relative and no row sees another's output. Because whole outputs are compared, a changed message
// in the program needs the same change in these strings.
const std::vector<std::string> kUsage = {
    "Usage: corvane [options] filelist imagename",
    "Options:",
    "  -v           verbose output",
    "  -s           split image into 1GB chunks",
    "  -l filename  write BlackBox CD layout to file, with the paths as in the list",
    "  -L filename  write BlackBox CD layout, filenames only",
    "  -e           if an image is left out, stop (status 1) and write nothing",
    "  -h, --help   show this usage text and exit",
    "  -V           show the version and exit (also --version)",
    "  filelist     textfile containing list of ATR-images",
    "               one filename per line, '--' to begin new partition list",
    "               '-' reads the list from standard input",
    "               a folder: its *.atr files by name, each folder a new list",
    "  imagename    name of CD image",
};

// Before the usage text when there are more operands than two, as when a
// shell expands *.atr where the list goes.
std::string OperandsLine(int given) {
    // The count covers operands only, not options: "-v" followed by five names gives
    // OperandsLine(5), not 6.
    return std::to_string(given) +
           " operands given, 2 expected (the file list, the image name): the images go in a "
           "list file, on standard input (-) or in a folder";
}
const std::string kThreeOperands = OperandsLine(3);

// A directory holding one valid image and a file list naming it.
struct Workspace {
    // Doubles as the working directory of the run, which is why the tests can pass plain names
    // such as list.txt and out.img.
    TempDir dir;
    // The list must name a.atr exactly as the file is called here, since the success text expects
    // one image found and none left out. Tests that need another list overwrite list.txt before
    // they call Run.
    Workspace() {
        MakeAtr(dir / "a.atr");
        WriteFile(dir / "list.txt", "a.atr\n");
    }
    RunResult Run(const std::vector<std::string>& args) const {
        return RunCorvane(args, dir.Path().string());
    }
};

// What a successful run over the one-image list prints after the banner.
std::vector<std::string> SuccessLines(bool verbose, const std::string& image) {
    // The order of the pushes is the order in which the program prints, so the verbose parts have
    // to be inserted between the common lines and cannot be appended at the end. The text holds
    // only for the one-image list of Workspace; another list would change the counts and sector
    // numbers.
    std::vector<std::string> lines = {"checking images..."};
    if (verbose) {
        lines = Concat(lines, {"", "found 1 ATR images, need 1 partition list(s)", ""});
    }
    lines.push_back("calculating image layout");
    if (verbose) {
        // The numbers hang together: the partition list takes sectors 3 to 10, so the image's data
        // begin at 11; they take 361 sectors, which gives the total of 372, and 828 of padding
        // bring that to 1200.
        lines = Concat(lines, {
                                  "       0 : config sector",
                                  "       1 : info sector",
                                  "       2 : list of partition lists",
                                  "       3 : partition list 1",
                                  "      11 : a.atr",
                                  "     372   total data sectors",
                                  "828 padding sectors will be appended",
                                  "",
                              });
    }
    // The 1200 sectors of 512 bytes are 300 CD sectors of 2048 bytes, four to one. The image
    // argument is the name as the program prints it, which for a split image is out.img.xxx and
    // not the name of a real file.
    return Concat(lines, {"total image size is 1MB (300 CD sectors)", "creating image",
                          "successfully created " + image});
}

// Runs corvane in a fresh workspace and expects the status and standard
// output given, nothing on standard error and no file created.
void ExpectNothingCreated(const std::vector<std::string>& args, int status,
                          const std::vector<std::string>& lines) {
    // The lines given must be the whole of standard output, banner included where one is expected;
    // nothing is added here. That lets the same helper serve bad command lines, which print the
    // banner, and help and version, which do not.
    Workspace ws;
    // Taken after the workspace has made its own files, so that a.atr and list.txt do not count as
    // created by the run.
    std::set<std::string> before = DirectoryEntries(ws.dir.Path());
    RunResult r = ws.Run(args);
    EXPECT_EQ(r.status, status);
    EXPECT_EQ(r.Lines(), lines);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(DirectoryEntries(ws.dir.Path()), before);
}

// One row of the table below. A row with an empty third member expects the usage text straight
// after the banner.
struct BadCommandLine {
    const char* name;
    std::vector<std::string> args;
    std::vector<std::string> before; // lines between the banner and the usage text
};

} // namespace

TEST(CommandLine, BadCommandLinesPrintUsageAndCreateNothing) {
    // Fewer than two operands bring the usage text alone, while more than two bring the count line
    // first. Options end at the first operand, so in "list.txt out.img -v" the last argument is a
    // third operand. Reading stops at the first unknown option, which is why "-q -h" complains
    // about -q and does not answer with help.
    const BadCommandLine cases[] = {
        {"no arguments", {}, {}},
        {"one operand", {"list.txt"}, {}},
        {"three operands", {"list.txt", "out.img", "extra"}, {kThreeOperands}},
        {"option after the operands", {"list.txt", "out.img", "-v"}, {kThreeOperands}},
        {"the images where the list goes, as a shell's *.atr gives them",
         {"a.atr", "b.atr", "c.atr"},
         {kThreeOperands}},
        {"five operands after an option",
         {"-v", "a.atr", "b.atr", "c.atr", "d.atr", "out.img"},
         {OperandsLine(5)}},
        {"options but no operands", {"-v", "-s"}, {}},
        {"layout option then one operand", {"-l", "lay.txt", "list.txt"}, {}},
        {"unknown option", {"-x", "list.txt", "out.img"}, {"illegal option -x"}},
        {"unknown option, whole argument shown",
         {"-xvs", "list.txt", "out.img"},
         {"illegal option -xvs"}},
        {"upper-case E is unknown", {"-E", "list.txt", "out.img"}, {"illegal option -E"}},
        {"long names other than --help and --version are unknown",
         {"--verbose", "list.txt", "out.img"},
         {"illegal option --verbose"}},
        {"--helpme is not --help", {"--helpme"}, {"illegal option --helpme"}},
        {"a lone double minus is unknown", {"--", "list.txt", "out.img"}, {"illegal option --"}},
        {"-h after an unknown option is not looked at", {"-q", "-h"}, {"illegal option -q"}},
        {"a lone minus is the file list: three operands",
         {"-", "list.txt", "out.img"},
         {kThreeOperands}},
        {"unknown option after good ones",
         {"-v", "-s", "-q", "list.txt", "out.img"},
         {"illegal option -q"}},
        {"options after an unknown one are not looked at", {"-q", "-l"}, {"illegal option -q"}},
        {"-l as last argument", {"-l"}, {}},
        {"-L as last argument", {"-L"}, {}},
        {"-l as last argument after an option", {"-v", "-l"}, {}},
        {"-L as last argument after an option", {"-s", "-L"}, {}},
    };
    for (const BadCommandLine& c : cases) {
        // Adds the row's name to a failure message, as the expectations sit in a shared helper and
        // their own line would not tell which row failed.
        SCOPED_TRACE(c.name);
        // The expected text is built in printing order: banner, then the row's own lines, then
        // usage. For "-x list.txt out.img" that is the banner, "illegal option -x" and the usage
        // text, with status 1.
        ExpectNothingCreated(c.args, 1, Concat(Concat(kBanner, c.before), kUsage));
    }
}

// Help and version answer alone: no banner, nothing read or created, status
// 0, whatever follows them.
TEST(CommandLine, HelpAndVersionPrintTheirAnswerAloneAndExitZero) {
    // Declared ahead of the table because its rows refer to this vector. The number is spelled out
    // again in VersionAgreesWithTheInspector, so a new version means changing both tests.
    const std::vector<std::string> kVersion = {"corvane 0.13"};
    struct Case {
        const char* name;
        std::vector<std::string> args;
        // A reference, so each row points at kUsage or kVersion without a copy; what it refers to
        // has to outlive the table.
        const std::vector<std::string>& expected;
    };
    // Options are taken from left to right and the first of -h and -V ends the reading: "-h -q"
    // succeeds, although -q alone is an error. The layout row shows that lay.txt is consumed as
    // the argument of -L and that no such file gets written.
    const Case cases[] = {
        {"-h", {"-h"}, kUsage},
        {"--help", {"--help"}, kUsage},
        {"letters after -h are ignored", {"-help"}, kUsage},
        {"-h with operands", {"-h", "list.txt", "out.img"}, kUsage},
        {"-h after other options", {"-v", "-s", "-e", "-h", "list.txt", "out.img"}, kUsage},
        {"-h stops reading before a bad option", {"-h", "-q"}, kUsage},
        {"-V", {"-V"}, kVersion},
        {"--version", {"--version"}, kVersion},
        {"-V with operands", {"-V", "list.txt", "out.img"}, kVersion},
        {"-V after a layout option", {"-L", "lay.txt", "-V", "list.txt", "out.img"}, kVersion},
        {"the first of -V and -h wins", {"-V", "-h"}, kVersion},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // No kBanner is put in front, so a banner printed before the answer would fail the
        // comparison.
        ExpectNothingCreated(c.args, 0, c.expected);
    }
}

// Both programs and the package carry one version number.
TEST(CommandLine, VersionAgreesWithTheInspector) {
    // Run without a scratch directory, since --version needs no files.
    RunResult corvane = RunCorvane({"--version"});
    RunResult inspect = RunInspect({"--version"});
    EXPECT_EQ(corvane.out, "corvane 0.13\n");
    EXPECT_EQ(inspect.out, "corvane-inspect 0.13\n");
}

// -e: a list with a line that is reported and left out builds nothing, not
// even over an existing image; a list without such lines runs as usual.
TEST(CommandLine, StopOnLeftOutWritesNothingWhenAnImageIsLeftOut) {
    // The list member replaces the workspace's list.txt, and status also selects which checks
    // follow the run: nonzero means the directory must be untouched, zero means the image must
    // have been rebuilt.
    struct Case {
        const char* name;
        std::vector<std::string> args;
        std::string list;
        std::vector<std::string> expected; // after the banner
        int status;
    };
    const std::string kImage = "total image size is 1MB (300 CD sectors)";
    // Only lines that name an unusable image count as left out; "--" and empty lines do not. In
    // the first row missing.atr and not.atr make 2, though the list has five lines. In the
    // long-line row 259 characters are one over the limit, and the message shows the first 258.
    // When no image is usable at all, the run ends with its own message and not with the count.
    const Case cases[] = {
        {"two lines left out",
         {"-e", "-l", "lay.txt", "list.txt", "out.img"},
         "a.atr\nmissing.atr\n--\nnot.atr\na.atr\n",
         {"checking images...", "missing.atr : error opening missing.atr",
          "not.atr : not an ATR-Image", "2 image(s) left out, nothing written (-e)"},
         1},
        {"split and verbose, one line left out",
         {"-s", "-v", "-e", "list.txt", "out.img"},
         "a.atr\nshort.atr\n",
         {"checking images...", "short.atr : truncated ATR file", "",
          "found 1 ATR images, need 1 partition list(s)",
          "1 image(s) left out, nothing written (-e)"},
         1},
        {"a line too long to be a path is left out too",
         {"-e", "list.txt", "out.img"},
         "a.atr\n" + std::string(259, 'x') + "\n",
         {"checking images...", std::string(258, 'x') + " : line longer than 258 characters",
          "1 image(s) left out, nothing written (-e)"},
         1},
        {"no valid image at all",
         {"-e", "list.txt", "out.img"},
         "missing.atr\n",
         {"checking images...", "missing.atr : error opening missing.atr",
          "no valid ATR images found, exiting"},
         1},
        {"nothing left out: empty lines and breaks are not images",
         {"-e", "list.txt", "out.img"},
         "\n--\na.atr\n\n--\n",
         {"checking images...", "calculating image layout", kImage, "creating image",
          "successfully created out.img"},
         0},
        {"without -e the same list builds the good images",
         {"list.txt", "out.img"},
         "a.atr\nmissing.atr\n",
         {"checking images...", "missing.atr : error opening missing.atr",
          "calculating image layout", kImage, "creating image", "successfully created out.img",
          "1 of 2 listed images was left out (see above); -e stops instead"},
         0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Workspace ws;
        WriteFile(ws.dir / "list.txt", c.list);
        // Filler of 400 equal bytes, long enough to be read but without the signature of an ATR
        // image, so it is refused for its content and not for being absent.
        WriteFile(ws.dir / "not.atr", std::string(400, 'x'));
        AtrSpec shortened;
        // One byte short of what the header promises, the smallest cut that must be reported as
        // truncated.
        shortened.lengthDelta = -1;
        MakeAtr(ws.dir / "short.atr", shortened);
        // An earlier image of the same name must survive a stopped run.
        WriteFile(ws.dir / "out.img", "earlier image");
        // Taken after all the files above are in place, out.img included.
        std::set<std::string> before = DirectoryEntries(ws.dir.Path());
        RunResult r = ws.Run(c.args);
        EXPECT_EQ(r.status, c.status);
        EXPECT_EQ(r.Lines(), Concat(kBanner, c.expected));
        if (c.status != 0) {
            // The name out.img is in both sets whether or not it was overwritten, so this finds
            // added or removed files; the next check, on the content, finds an overwritten image.
            EXPECT_EQ(DirectoryEntries(ws.dir.Path()), before);
            EXPECT_EQ(ReadFile(ws.dir / "out.img"), "earlier image");
        } else {
            // 1200 sectors of 512 bytes are 614400 bytes, against the 13 of the text written
            // earlier, so the size alone proves that the old file was replaced.
            EXPECT_EQ(fs::file_size(ws.dir / "out.img"), 1200u * 512u);
        }
    }
}

// Covers command lines that must succeed, checking both what they print and which files appear.
TEST(CommandLine, OptionsAndOperandsOfAcceptedCommandLines) {
    struct Case {
        const char* name;
        std::vector<std::string> args;
        bool verbose;
        // The name in the closing message, kept apart from the created files because they differ
        // with -s: the message says out.img.xxx, while the file on disk is out.img.000.
        std::string successName;
        std::set<std::string> created; // files the run adds to the directory
    };
    // Only the letter right after the minus decides, so "-vs" gives verbose output and one plain
    // file, and "-sv" gives a chunk file and quiet output. The image is far below 1GB, so
    // splitting yields the single chunk .000. Once list.txt has been read as an operand,
    // "-out.img" is a name and not an option.
    const Case cases[] = {
        {"no options", {"list.txt", "out.img"}, false, "out.img", {"out.img"}},
        {"-v", {"-v", "list.txt", "out.img"}, true, "out.img", {"out.img"}},
        {"letters after the option letter are ignored",
         {"-verbose", "list.txt", "out.img"},
         true,
         "out.img",
         {"out.img"}},
        {"-vs means verbose only", {"-vs", "list.txt", "out.img"}, true, "out.img", {"out.img"}},
        {"-sv means split only",
         {"-sv", "list.txt", "out.img"},
         false,
         "out.img.xxx",
         {"out.img.000"}},
        {"-s and -v apart",
         {"-s", "-v", "list.txt", "out.img"},
         true,
         "out.img.xxx",
         {"out.img.000"}},
        {"operand after the file list that begins with a minus",
         {"list.txt", "-out.img"},
         false,
         "-out.img",
         {"-out.img"}},
        {"repeated options", {"-v", "-v", "list.txt", "out.img"}, true, "out.img", {"out.img"}},
        {"-e with every image usable",
         {"-e", "-v", "list.txt", "out.img"},
         true,
         "out.img",
         {"out.img"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Workspace ws;
        std::set<std::string> expected = DirectoryEntries(ws.dir.Path());
        // Expected is the directory before the run plus the row's files; comparing whole sets
        // catches a file that did not appear as well as one that should not have.
        expected.insert(c.created.begin(), c.created.end());
        RunResult r = ws.Run(c.args);
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.Lines(), Concat(kBanner, SuccessLines(c.verbose, c.successName)));
        EXPECT_EQ(DirectoryEntries(ws.dir.Path()), expected);
    }
}

TEST(CommandLine, EmptyArgumentEndsTheOptionsAndIsTheFileList) {
    Workspace ws;
    RunResult r = ws.Run({"", "out.img"});
    EXPECT_EQ(r.status, 1);
    // Reaching "checking images..." shows that two operands were accepted, as a wrong count would
    // have printed the usage text; the status of 1 comes from the list that cannot be opened.
    EXPECT_EQ(r.Lines(), Concat(kBanner, {"checking images...", "cannot open ",
                                          "no valid ATR images found, exiting"}));
    EXPECT_FALSE(fs::exists(ws.dir / "out.img"));

    // An empty argument in front of options makes them operands too.
    RunResult three = ws.Run({"", "-v", "out.img"});
    EXPECT_EQ(three.status, 1);
    EXPECT_EQ(three.Lines(), Concat(kBanner, Concat({kThreeOperands}, kUsage)));
}

// The layout file's last column tells -l (the path as listed) from -L (the
// part after the last backslash).
TEST(CommandLine, LayoutOptionsTakeTheNextArgumentAndTheLaterOneWins) {
    // The options are placed before the two operands by the loop, so a row gives just the part
    // that varies.
    struct Case {
        const char* name;
        std::vector<std::string> options;
        std::string layoutFile;
        std::string lastColumn;
        std::string notCreated; // a layout name that must not appear, or ""
    };
    // The argument after -l or -L is taken as a file name whatever it looks like: "-l -v" writes a
    // file called -v and leaves verbose off, as the quiet output expected below confirms. With
    // both options given, the later one settles the name and the kind of path together.
    const Case cases[] = {
        {"-l", {"-l", "lay.txt"}, "lay.txt", "sub\\a.atr", ""},
        {"-L", {"-L", "lay.txt"}, "lay.txt", "a.atr", ""},
        {"name beginning with a minus", {"-l", "-v"}, "-v", "sub\\a.atr", ""},
        {"name that looks like -L", {"-L", "-l"}, "-l", "a.atr", ""},
        {"-l then -L", {"-l", "first.txt", "-L", "second.txt"}, "second.txt", "a.atr", "first.txt"},
        {"-L then -l",
         {"-L", "first.txt", "-l", "second.txt"},
         "second.txt",
         "sub\\a.atr",
         "first.txt"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A bare TempDir and not a Workspace, because the listed path needs a backslash to make
        // the two options print different last columns.
        TempDir dir;
        // On POSIX systems the backslash is an ordinary character of a file
        // name; on Windows it separates directory sub from the file.
        fs::create_directories(fs::path(dir / "sub\\a.atr").parent_path());
        MakeAtr(dir / "sub\\a.atr");
        WriteFile(dir / "list.txt", "sub\\a.atr\n");
        // Copied because the row is const and the operands still have to be appended, after the
        // options.
        std::vector<std::string> args = c.options;
        args.push_back("list.txt");
        args.push_back("out.img");
        RunResult r = RunCorvane(args, dir.Path().string());
        // A failed run shows its output here, which tells more than the mismatched lines below.
        EXPECT_EQ(r.status, 0) << r.out;
        // The line about the layout file comes after the success message and names only the file
        // that is written, even when two layout options were given.
        std::vector<std::string> expected = Concat(
            kBanner, {"checking images...", "calculating image layout",
                      "total image size is 1MB (300 CD sectors)", "creating image",
                      "successfully created out.img", "creating layout file " + c.layoutFile});
        EXPECT_EQ(r.Lines(), expected);
        std::vector<std::string> layout = SplitLines(ReadTextFile(dir / c.layoutFile));
        // An ASSERT, since the next statement indexes the vector and would read past its end in a
        // shorter file.
        ASSERT_EQ(layout.size(), 102u);
        // The sixth line is the row of entry 1A. Its other columns are the same for -l and -L, so
        // the text after the last bar is what tells them apart.
        EXPECT_EQ(layout[5], "| 1A |  S  |       23 |    720 | A          | " + c.lastColumn);
        // Set in the two rows that give both options; first.txt must not be left behind, not even
        // empty.
        if (!c.notCreated.empty()) {
            EXPECT_FALSE(fs::exists(dir / c.notCreated));
        }
    }
}
