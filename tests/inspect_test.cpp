// SPDX-License-Identifier: MIT
// corvane-inspect, end to end: images built by corvane must verify as sound,
// list as their layout file and extract to their source images; every rule
// of the format is broken once and must be reported at its place.
#include "TestSupport.h"

#include "blocks/InfoSector.h"
#include "driver/ImageRun.h"
#include "driver/corvane.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <fstream>
#include <functional>
#include <optional>
#include <sstream>
#include <thread>

#if defined(__linux__)
#include <sys/inotify.h>
#include <unistd.h>
#endif

#ifndef CORVANE_INSPECT_BINARY
#error "CORVANE_INSPECT_BINARY must name the built corvane-inspect"
#endif

using namespace testsupport;

namespace {

// One line of a file list: an image, or (no value) a partition break.
using ListItem = std::optional<AtrSpec>;
// An empty optional stands for the "--" line in a file list. WriteImages writes that line for it
// and makes no image, so breaks take up no image number.
const ListItem kBreak = std::nullopt;

// Sets the sector count and the seed and leaves every other field at AtrSpec's default, sector
// size included. ExpectedAtr treats any size but 256 as 128-byte sectors. Giving each image of a
// test its own seed lets a comparison notice when one image is delivered in place of another.
AtrSpec Sd(uint32_t sectors, uint8_t seed = 0) {
    AtrSpec source;
    source.sectors = sectors;
    source.seed = seed;
    return source;
}

// Builds on Sd and changes the sector size alone. ExpectedAtr still counts the first three sectors
// of such an image as 128 bytes each; 256 bytes apply from sector 4 on.
AtrSpec Dd(uint32_t sectors, uint8_t seed = 0) {
    AtrSpec source = Sd(sectors, seed);
    source.sectorSize = 256;
    return source;
}

// Writes the images as img0.atr, img1.atr, ... and the file list naming them.
std::vector<AtrSpec> WriteImages(const TempDir& dir, const std::vector<ListItem>& items) {
    // The returned vector leaves the breaks out, so index i belongs to the i-th image file. The
    // round trip relies on this when it pairs images[i] with places[i].
    std::vector<AtrSpec> images;
    std::string list;
    for (const ListItem& item : items) {
        if (!item) {
            list += "--\n";
            continue;
        }
        // The number is the count of images stored so far, so it must be taken before the
        // push_back below. For a break, two images, a break and one more image, the list reads
        // "--", img0.atr, img1.atr, "--", img2.atr.
        std::string name = "img" + std::to_string(images.size()) + ".atr";
        MakeAtr(dir / name, *item);
        list += name + "\n";
        images.push_back(*item);
    }
    // Written last, when every image it names exists. A test that needs other file names renames
    // the images afterwards and overwrites this list, as the Corrupted fixture does.
    WriteFile(dir / "list.txt", list);
    return images;
}

// The layout file as `list` prints it: without the Full Name column.
std::string WithoutFullNames(const std::string& layout) {
    std::string result;
    for (const std::string& line : SplitLines(layout)) {
        // A row of the table is recognised by its column separator at index 44, '|' in text rows
        // and '+' in the ruled line. The cut keeps 45 characters, so the separator itself stays
        // and the last column goes. Shorter lines and lines without the separator pass through
        // whole.
        bool tableLine = line.size() > 45 && (line[44] == '|' || line[44] == '+');
        result += (tableLine ? line.substr(0, 45) : line) + "\n";
    }
    return result;
}

// The ATR file that extracting a source image must give: its sectors as the
// device sees them, at least 720, those past the source's own being 0xFF.
std::vector<uint8_t> ExpectedAtr(const AtrSpec& source) {
    const bool dd = source.sectorSize == 256;
    // A paragraph count of zero or more overrides the sector count. The integer division drops a
    // sector that is only partly there: 5780 paragraphs are 92480 bytes, which is 722.5 sectors of
    // 128 bytes, so n becomes 722.
    const uint32_t n = source.paragraphs >= 0 ? uint32_t(source.paragraphs * 16 / source.sectorSize)
                                              : source.sectors;
    // Shorter images are reported with 720 sectors. For a 100-sector source n stays 100, and the
    // loop below adds sectors 101 to 720 as 0xFF.
    const uint32_t reported = std::max<uint32_t>(n, 720);
    // In double density the first three sectors hold 128 bytes each, 384 together, and the others
    // 256. For 720 sectors that gives 384 + 256 * 717 = 183936 bytes; in single density it is 720
    // * 128 = 92160.
    const uint32_t size = dd ? 384 + 256 * (reported - 3) : 128 * reported;
    // The 16-byte ATR header. The size is stored in paragraphs of 16 bytes, its low word in bytes
    // 2-3 and its high word in bytes 6-7, with the sector size between them. 8192 sectors of 128
    // bytes are exactly 65536 paragraphs, so bytes 2-3 are zero and byte 6 is 1.
    std::vector<uint8_t> atr = {0x96,
                                0x02,
                                uint8_t(size / 16),
                                uint8_t(size / 16 >> 8),
                                uint8_t(source.sectorSize),
                                uint8_t(source.sectorSize >> 8),
                                uint8_t(size / 16 >> 16),
                                uint8_t(size / 16 >> 24),
                                0,
                                0,
                                0,
                                0,
                                0,
                                0,
                                0,
                                0};
    for (uint32_t k = 1; k <= reported; ++k) {
        // Sectors up to n carry the source's data; those after it are fill of the size the sector
        // would have. In double density this matters at the start: for a 3-sector source the fill
        // begins with sector 4 and is 256 bytes from there on.
        std::vector<uint8_t> data = k <= n ? AtrSectorData(source, k)
                                           : std::vector<uint8_t>(dd && k >= 4 ? 256 : 128, 0xFF);
        atr.insert(atr.end(), data.begin(), data.end());
    }
    return atr;
}

// The two arguments by which extract addresses an entry: the number of the partition list and the
// entry ID within it. The same ID occurs once in each list, so neither is enough alone.
struct Placement {
    int list; // from 1
    std::string id;
};

// Entry IDs in file list order; "/" moves on to the next partition list.
std::vector<Placement> Placements(const std::string& ids) {
    std::vector<Placement> places;
    std::istringstream tokens(ids);
    // Counting starts at 1 because extract numbers the lists that way. "1A 1B / 1A" gives list 1
    // entry 1A, list 1 entry 1B and list 2 entry 1A.
    int list = 1;
    for (std::string token; tokens >> token;) {
        if (token == "/") {
            ++list;
        } else {
            places.push_back({list, token});
        }
    }
    return places;
}

// Searches standard output and standard error joined together, so a caller that cares which stream
// carries a message has to check r.out or r.err itself. A miss is recorded and the test goes on,
// which lets a loop over cases report all of its failures.
void ExpectOutputHas(const RunResult& r, const std::string& text) {
    EXPECT_NE((r.out + r.err).find(text), std::string::npos) << "expected \"" << text << "\" in:\n"
                                                             << r.out << r.err;
}

// Builds the image with the corvane program, in the directory.
void BuildWithCorvane(const TempDir& dir, const std::vector<std::string>& options) {
    // The caller's options go before the fixed arguments. The build leaves layout.txt beside
    // out.img, which the round trip later compares with the output of list.
    std::vector<std::string> args = options;
    args.insert(args.end(), {"-L", "layout.txt", "list.txt", "out.img"});
    RunResult r = RunCorvane(args, dir.Path().string());
    // ASSERT_EQ returns from this helper and not from the calling test. A failed build is recorded
    // as a failure, and the caller carries on with its next statement.
    ASSERT_EQ(r.status, 0) << r.out << r.err;
}

// Builds the split image of list.txt in the directory with corvane's library
// (the program always splits at 1 GiB), in chunks of `sectorsPerChunk`
// sectors, and the layout file when one is named; returns the status.
int BuildSplitImage(const TempDir& dir, int32_t sectorsPerChunk, const std::string& image,
                    const std::string& layout = "") {
    std::vector<RCPtr<CDBlock>> atrlist;
    int numImages = 0;
    int numLists = 0;
    std::string cwd = fs::current_path().string();
    // The file list names its images without a folder, and the image and layout names are relative
    // too, so the library must run with the test's directory as the current one. The current
    // directory belongs to the whole process, which is why the old one is saved first and restored
    // below.
    fs::current_path(dir.Path());
    ReadFileList("list.txt", atrlist, numImages, numLists);
    Settings settings;
    settings.split = true;
    settings.sectorsPerChunk = sectorsPerChunk;
    settings.imageName = image;
    // An empty layout name means that no layout file is wanted. The chunk tests leave it out; the
    // round trip asks for one because it compares it with the listing.
    settings.layoutRequested = !layout.empty();
    settings.layoutFileName = layout;
    int status = BuildImage(atrlist, numLists, settings);
    // Restored before the status is returned, so that later relative paths and child processes
    // started without a directory of their own do not resolve inside this test's folder.
    fs::current_path(cwd);
    return status;
}

// ---------------------------------------------------------------------------
// Round trip: build, verify, list, extract every entry.

struct RoundTripCase {
    // Also becomes the suffix of the test's name in the INSTANTIATE_TEST_SUITE_P below, so
    // GoogleTest requires it to be unique and made of letters, digits and underscores.
    const char* name;
    std::vector<ListItem> items;
    // Any other value builds through BuildSplitImage and is passed to verify as --chunk-sectors,
    // since verify has to know the chunk size to judge the sizes of the chunk files.
    int32_t sectorsPerChunk; // 0: one image file, built by the corvane program
    // Where each image lands: its entry ID, with "/" between partition lists.
    const char* places;
};

// The CTest listing shows the case's name, not the bytes of the case.
void PrintTo(const RoundTripCase& c, std::ostream* os) {
    *os << c.name;
}

std::vector<RoundTripCase> RoundTripCases() {
    // Three sources whose ATR file differs from the plain form. ExpectedAtr looks at neither
    // sizeAsFull256 nor lengthDelta, so extraction must give the same file as for an ordinary
    // image with the same sectors.
    AtrSpec fullSized = Dd(800, 3);
    fullSized.sizeAsFull256 = true;
    AtrSpec partialSector = Sd(722, 4);
    // 722 whole sectors and half of another: 92416 + 64 = 92480 bytes, or 5780 paragraphs. The
    // half sector must not come back on extraction, which ExpectedAtr gets by rounding down to
    // 722.
    partialSector.paragraphs = (722 * 128 + 64) / 16;
    partialSector.lengthDelta = 64;
    AtrSpec longer = Sd(721, 5);
    // The 1000 bytes of length difference have no counterpart in the expected file, which ends
    // after sector 721.
    longer.lengthDelta = 1000;
    std::vector<ListItem> full;
    // A partition list holds 96 entries, 6 rows of 16 letters from 1A to 6P. The 97th image must
    // therefore open a second list without any break in the file list, which is why the case's
    // places end in "/ 1A". Three sectors each keep the sources small.
    for (int i = 0; i < 97; ++i) {
        full.push_back(Sd(3, uint8_t(i)));
    }
    // The places of each case are written out by hand and not computed, so they check corvane's
    // way of filling lists independently. Their number must equal the number of images, breaks not
    // counted; the test asserts this before it extracts anything.
    return {
        {"OneImage", {Sd(720)}, 0, "1A"},
        {"MixedDensitiesAndSizes",
         {Sd(720), Dd(720, 1), Sd(100, 2), Dd(3, 6), fullSized, partialSector, longer, Sd(1040, 7),
          Dd(2000, 8)},
         0,
         "1A 1B 1C 1D 1E 1F 1G 1H 1I"},
        // A break before the first image and a second break in a row open no
        // list of their own.
        {"SeveralListsAndBreaks",
         {kBreak, Sd(720), Dd(10, 1), kBreak, kBreak, Sd(5, 2), kBreak, Dd(900, 3), Sd(720, 4)},
         0,
         "1A 1B / 1A / 1A 1B"},
        {"FullListThenOneMore", full, 0,
         "1A 1B 1C 1D 1E 1F 1G 1H 1I 1J 1K 1L 1M 1N 1O 1P "
         "2A 2B 2C 2D 2E 2F 2G 2H 2I 2J 2K 2L 2M 2N 2O 2P "
         "3A 3B 3C 3D 3E 3F 3G 3H 3I 3J 3K 3L 3M 3N 3O 3P "
         "4A 4B 4C 4D 4E 4F 4G 4H 4I 4J 4K 4L 4M 4N 4O 4P "
         "5A 5B 5C 5D 5E 5F 5G 5H 5I 5J 5K 5L 5M 5N 5O 5P "
         "6A 6B 6C 6D 6E 6F 6G 6H 6I 6J 6K 6L 6M 6N 6O 6P / 1A"},
        {"SplitIntoSmallChunks", {Sd(720), Dd(1500, 1), kBreak, Sd(50, 2)}, 500, "1A 1B / 1A"},
        // 65,536 paragraphs and more: the high word of the count in bytes 6-7.
        {"MoreThan65535Paragraphs", {Sd(8192), Dd(4200, 1), Sd(9000, 2)}, 0, "1A 1B 1C"},
    };
}

// Needs no set-up of its own: every parameter makes its own TempDir inside the test body, so the
// cases share no files and can run in any order.
class RoundTrip : public ::testing::TestWithParam<RoundTripCase> {};

// Follows one file list through the whole chain. The sources are written and built, verify must
// find the image sound, list must match the layout file that the build wrote, and each entry must
// extract to what ExpectedAtr computes from the source alone.
TEST_P(RoundTrip, VerifiesListsAndExtractsEveryEntry) {
    const RoundTripCase& c = GetParam();
    TempDir dir;
    std::vector<AtrSpec> images = WriteImages(dir, c.items);
    std::vector<std::string> options;
    std::string image = "out.img";
    if (c.sectorsPerChunk == 0) {
        BuildWithCorvane(dir, {});
    } else {
        ASSERT_EQ(BuildSplitImage(dir, c.sectorsPerChunk, "out.img", "layout.txt"), 0);
        // A second chunk proves that the build really split the image. Without this check a build
        // that put everything into one chunk would pass as a split case.
        ASSERT_TRUE(fs::exists(dir / "out.img.001"));
        options = {"--chunk-sectors", std::to_string(c.sectorsPerChunk)};
        // The split image is addressed by its first chunk here. Naming it by the common part, as
        // in out.img, is covered by the ChunkFiles tests.
        image = "out.img.000";
    }

    std::vector<std::string> verify = options;
    verify.insert(verify.end(), {"verify", image});
    RunResult r = RunInspect(verify, dir.Path().string());
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    // A sound image gives exactly one line. ASSERT is needed because the next check reads
    // Lines()[0], which does not exist when the output is empty.
    ASSERT_EQ(r.Lines().size(), 1u) << r.out;
    // rfind with position 0 tests for a prefix: it can match at the very start and nowhere else.
    // The name in the report must be the one given on the command line, for a split image the name
    // with .000.
    EXPECT_EQ(r.Lines()[0].rfind(image + ": sound, ", 0), 0u) << r.out;
    ExpectOutputHas(r, std::to_string(images.size()) + (images.size() == 1 ? " image" : " images"));

    // The options are left out here and for extract. --chunk-sectors is refused by both commands,
    // so they must read a split image without being told its chunk size.
    r = RunInspect({"list", image}, dir.Path().string());
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, WithoutFullNames(ReadTextFile(dir / "layout.txt")));

    std::vector<Placement> places = Placements(c.places);
    // Guards the loop below, which uses one index for both vectors. It also catches a case whose
    // places string was not updated along with its items.
    ASSERT_EQ(places.size(), images.size());
    for (size_t i = 0; i < images.size(); ++i) {
        std::string output = "x" + std::to_string(i) + ".atr";
        r = RunInspect({"extract", image, std::to_string(places[i].list), places[i].id, output},
                       dir.Path().string());
        // Stops the test here, because the comparison that follows reads the file this run should
        // have written.
        ASSERT_EQ(r.status, 0) << places[i].id << ": " << r.out << r.err;
        EXPECT_EQ(ReadBytes(dir / output), ExpectedAtr(images[i]))
            << "partition list " << places[i].list << " entry " << places[i].id;
    }
}

// The generator function replaces GoogleTest's numeric suffixes with the case names, so a failing
// case can be picked by name in a filter, as in
// Images/RoundTrip.VerifiesListsAndExtractsEveryEntry/OneImage.
INSTANTIATE_TEST_SUITE_P(Images, RoundTrip, ::testing::ValuesIn(RoundTripCases()),
                         [](const auto& info) { return std::string(info.param.name); });

// Extracts both entries over their own source files and builds again; the two images must agree
// byte for byte. Both sources have at least 720 sectors, so extraction adds no fill sectors to
// them. The second ID is given as "1b", which shows that the letter's case does not matter.
TEST(RoundTrip, ExtractedImageBuildsTheSameImageAgain) {
    TempDir dir;
    WriteImages(dir, {Sd(720), Dd(1040, 1)});
    BuildWithCorvane(dir, {});
    ASSERT_EQ(
        RunInspect({"extract", "out.img", "1", "1A", "img0.atr", "-f"}, dir.Path().string()).status,
        0);
    ASSERT_EQ(
        RunInspect({"extract", "out.img", "1", "1b", "img1.atr", "-f"}, dir.Path().string()).status,
        0);
    // Must be read before the second build, which writes to the same out.img.
    std::vector<uint8_t> first = ReadBytes(dir / "out.img");
    BuildWithCorvane(dir, {});
    EXPECT_EQ(ReadBytes(dir / "out.img"), first);
}

// ---------------------------------------------------------------------------
// Corruptions. The base image, built once:
//   0 config, 1 info, 2 list of partition lists, 3-10 partition list 1,
//   11-18 partition list 2, 19-379 image 1A (720 x 128, name GAMES),
//   380-900 image 1B (1040 x 256), 901-1261 image 1C (100 x 128, shown as
//   720), 1262-1622 image 2A of list 2, 1623-1799 fill, 1800-2399 trailer.

class Corrupted : public ::testing::Test {
protected:
    // The base image is built once, for the first test. A base image that is
    // not sound makes every test fail here: a failure in a suite's own set-up
    // would only mark its tests as skipped.
    void SetUp() override {
        // The null pointer marks the first test of the suite. Everything inside runs once; the
        // results stay in static members because GoogleTest makes a new fixture object for each
        // test.
        if (!fDir) {
            fDir = new TempDir();
            WriteImages(*fDir, {Sd(720), Dd(1040, 1), Sd(100, 2), kBreak, Sd(720, 3)});
            // WriteImages can only name files img0.atr and so on. The first one is renamed so that
            // entry 1A gets the five-letter name GAMES, and the file list is rewritten to match.
            // The name rules are tested on it: its byte 7 lies after the end of the name and its
            // byte 0 can be made a lower-case letter.
            fs::rename(*fDir / "img0.atr", *fDir / "games.atr");
            WriteFile(*fDir / "list.txt", "games.atr\nimg1.atr\nimg2.atr\n--\nimg3.atr\n");
            // Runs the program directly and not through BuildWithCorvane, because the result has
            // to be kept: the two assertions below look at it again before every test.
            fBuild = RunProgram(CORVANE_BINARY, {"list.txt", "out.img"}, fDir->Path().string());
            fBase = RunInspect({"verify", "out.img"}, fDir->Path().string());
        }
        ASSERT_EQ(fBuild.status, 0) << "corvane cannot build the base image:\n"
                                    << fBuild.out << fBuild.err;
        ASSERT_EQ(fBase.status, 0) << "the base image fails verification:\n"
                                   << fBase.out << fBase.err;
    }
    static void TearDownTestSuite() {
        delete fDir;
        // Setting the pointer back to null makes SetUp build a new base image when the suite runs
        // again in the same process, as with --gtest_repeat. Otherwise it would use a deleted
        // object.
        fDir = nullptr;
    }

    // A copy of the base image with the changes applied, verified.
    static RunResult
    VerifyChanged(const std::function<void(const std::string& path)>& change = nullptr) {
        // Each call works on its own copy, so changes do not add up from one case to the next and
        // the shared base image keeps its bytes. The copy is named by its path with the folder, so
        // reports end in a summary line that begins with a temporary path.
        TempDir dir;
        std::string path = dir / "copy.img";
        fs::copy_file(*fDir / "out.img", path);
        // Without a change the copy is verified as it is, which BaseImageIsSound uses to show that
        // copying alone causes no report.
        if (change) {
            change(path);
        }
        return RunInspect({"verify", path});
    }

    // Shared by all tests of the suite and owned by the class: SetUp creates it, TearDownTestSuite
    // deletes it. Tests may read from this folder but must copy files out of it before changing
    // them.
    static TempDir* fDir;
    static RunResult fBuild;
    static RunResult fBase;
};

TempDir* Corrupted::fDir = nullptr;
RunResult Corrupted::fBuild;
RunResult Corrupted::fBase;

constexpr uint64_t kS = 512; // bytes per sector
// Entry `slot` of the partition list starting at sector `list`.
constexpr uint64_t Entry(uint64_t list, uint64_t slot) {
    // A list is 8 sectors. The first is fill; each of the other seven holds 14 slots of 18 bytes,
    // and bytes 252-511 are unused. The first two of these 98 slots stay empty, hence slot + 2.
    // Entry(3, 0) is sector 4 byte 36, and the last one, Entry(11, 95), has 97 / 14 = 6 and 97 %
    // 14 = 13, so sector 18 byte 234.
    return list * kS + kS * (1 + (slot + 2) / 14) + 18 * ((slot + 2) % 14);
}

// One change to the image and what verify must say about it. The bytes replace those at the offset
// and do not shift anything, so the layout given above for the base image still holds after the
// patch.
struct Corruption {
    const char* rule;
    uint64_t offset;
    std::vector<uint8_t> bytes;
    // Part of the expected output, not the whole. Some reports contain kInfoTextEnd as a number,
    // so the type is std::string and not a pointer to a literal. ImageDataMayHoldAnything leaves
    // it empty and does not read it.
    std::string report;
};

// Where the info text ends in the images corvane writes: the fill after it
// runs from here to byte 255.
const uint64_t kInfoTextEnd = std::strlen(InfoSector::GetInfoText());

// The counts in the text follow from the layout: 2400 sectors of 512 bytes are 600 CD sectors of
// 2048, and the break in the file list puts the fourth image into a second list.
TEST_F(Corrupted, BaseImageIsSound) {
    RunResult r = VerifyChanged();
    EXPECT_EQ(r.status, 0) << r.out;
    ExpectOutputHas(r, "sound, 2400 sectors (600 CD sectors), 2 partition lists, 4 images");
}

// In an entry, bytes 0-9 are the name, 10 the number, 11 the flags, 12-14 the start sector and
// 15-17 the length, low byte first. Fill reports name the damaged byte, number reports the first
// byte of the field: changing byte 14 of entry 1B is reported at 54 + 12 = 66. Setting its byte 12
// to 0x7D turns start sector 380 (0x17C) into 381, a gap of one.
TEST_F(Corrupted, EveryRuleIsReportedAtItsPlace) {
    // Every range of fixed or fill bytes is hit at its first and its last byte.
    const Corruption cases[] = {
        // first and last bytes of the ranges
        {"config fill, first byte", 256, {0x00}, "sector 0 byte 256: config sector bytes 256-511"},
        {"config fill, last byte", 511, {0xFE}, "sector 0 byte 511: config sector bytes 256-511"},
        {"drive 0, first byte", 0, {0x41}, "sector 0 byte 0: config sector, drive 0"},
        {"checksum A", 254, {0x00}, "sector 0 byte 254: config sector checksum"},
        {"signature, last byte", 170, {'_'}, "sector 0 byte 162: config sector signature"},
        {"record 0, first byte", 171, {0x09}, "sector 0 byte 171: config sector record 0"},
        {"record 7, last byte", 234, {0x01}, "sector 0 byte 227: config sector record 7"},
        {"fixed 235-238, first byte", 235, {0x01}, "sector 0 byte 235: config sector fixed"},
        {"fixed 235-238, last byte", 238, {0x01}, "sector 0 byte 235: config sector fixed"},
        {"fixed 242-253, first byte", 242, {0x01}, "sector 0 byte 242: config sector fixed"},
        {"fixed 242-253, last byte", 253, {0x01}, "sector 0 byte 242: config sector fixed"},
        {"first list, last byte", 241, {0x01}, "sector 0 byte 239: config sector: sector of the"},
        {"after the text, first byte",
         kS + kInfoTextEnd,
         {0x41},
         "sector 1 byte " + std::to_string(kInfoTextEnd) + ": info sector, after the text"},
        {"after the text, last byte", kS + 255, {0x41}, "sector 1 byte 255: info sector, after"},
        {"info fill, first byte", kS + 261, {0x00}, "sector 1 byte 261: info sector bytes 261-511"},
        {"info fill, last byte", kS + 511, {0x00}, "sector 1 byte 511: info sector bytes 261-511"},
        {"list of lists sector, last byte", kS + 260, {0x01}, "sector 1 byte 258: info sector"},
        {"first unused pointer",
         2 * kS + 6,
         {0xFE},
         "sector 2 byte 6: list of partition lists: "
         "unused entry 3"},
        {"last unused pointer",
         2 * kS + 509,
         {0xFE},
         "sector 2 byte 509: list of partition "
         "lists: unused entry 170"},
        {"bytes 510-511, first",
         2 * kS + 510,
         {0x00},
         "sector 2 byte 510: list of partition "
         "lists, bytes 510-511"},
        {"list pointer, last byte", 2 * kS + 2, {0x01}, "sector 2 byte 0: list of partition lists"},
        {"list's first sector, first byte",
         3 * kS,
         {0x00},
         "sector 3 byte 0: partition list 1, "
         "its first sector"},
        {"list's first sector, last byte",
         3 * kS + 511,
         {0x00},
         "sector 3 byte 511: partition "
         "list 1, its first sector"},
        {"before 1A, first byte", 4 * kS, {0x00}, "sector 4 byte 0: partition list 1, unused"},
        {"before 1A, last byte", 4 * kS + 35, {0x00}, "sector 4 byte 35: partition list 1, unused"},
        {"sector tail, first byte",
         4 * kS + 252,
         {0x00},
         "sector 4 byte 252: partition list 1, "
         "bytes 252-511"},
        {"last sector tail, last byte",
         10 * kS + 511,
         {0x00},
         "sector 10 byte 511: partition "
         "list 1, bytes 252-511"},
        {"second list's first sector",
         11 * kS + 511,
         {0x00},
         "sector 11 byte 511: partition "
         "list 2, its first sector"},
        {"name, last byte",
         Entry(3, 0) + 9,
         {0x41},
         "sector 4 byte 45: entry 1A of partition "
         "list 1, name: expected 0x00 after"},
        {"start sector, high byte",
         Entry(3, 1) + 14,
         {0x01},
         "sector 4 byte 66: entry 1B of "
         "partition list 1, start sector"},
        {"length, high byte",
         Entry(3, 1) + 17,
         {0x80},
         "sector 4 byte 71: entry 1B of partition "
         "list 1, length: expected bits 2-7"},
        {"leading fill, first byte",
         19 * kS,
         {0x00},
         "sector 19 byte 0: image 1A of partition "
         "list 1, fill half sector 0"},
        {"leading fill, last byte",
         19 * kS + 255,
         {0x00},
         "sector 19 byte 255: image 1A of "
         "partition list 1, fill half sector 0"},
        {"upper half, first byte",
         19 * kS + 384,
         {0x00},
         "sector 19 byte 384: image 1A of "
         "partition list 1, Atari sector 1"},
        {"upper half, last byte",
         19 * kS + 511,
         {0x00},
         "sector 19 byte 511: image 1A of "
         "partition list 1, Atari sector 1"},
        {"last upper half, last byte",
         379 * kS + 255,
         {0x00},
         "sector 379 byte 255: image 1A "
         "of partition list 1, Atari sector "
         "720 (128 bytes)"},
        {"dd boot sector 1, first byte",
         380 * kS + 384,
         {0x00},
         "sector 380 byte 384: image 1B "
         "of partition list 1, Atari "
         "sector 1 (128 bytes)"},
        {"dd boot sector 2, last byte",
         381 * kS + 255,
         {0x00},
         "sector 381 byte 255: image 1B "
         "of partition list 1, Atari "
         "sector 2 (128 bytes)"},
        {"dd boot sector 3, first byte",
         381 * kS + 384,
         {0x00},
         "sector 381 byte 384: image 1B "
         "of partition list 1, Atari "
         "sector 3 (128 bytes)"},
        {"dd boot sector 3, last byte",
         381 * kS + 511,
         {0x00},
         "sector 381 byte 511: image 1B "
         "of partition list 1, Atari "
         "sector 3 (128 bytes)"},
        {"dd trailing fill, first byte",
         900 * kS + 256,
         {0x00},
         "sector 900 byte 256: image 1B "
         "of partition list 1, fill half "
         "sector 1041"},
        {"dd trailing fill, last byte",
         900 * kS + 511,
         {0x00},
         "sector 900 byte 511: image 1B "
         "of partition list 1, fill half "
         "sector 1041"},
        {"short image fill, first byte",
         1261 * kS + 256,
         {0x00},
         "sector 1261 byte 256: image "
         "1C of partition list 1, fill "
         "half sector 721"},
        {"second list's image",
         1262 * kS + 384,
         {0x00},
         "sector 1262 byte 384: image 1A of "
         "partition list 2, Atari sector 1"},
        {"last image's last fill byte",
         1622 * kS + 511,
         {0x00},
         "sector 1622 byte 511: image 1A "
         "of partition list 2, fill half "
         "sector 721"},
        {"fill, first byte", 1623 * kS, {0x00}, "sector 1623 byte 0: fill sector"},
        {"fill, last sector's first byte", 1799 * kS, {0x00}, "sector 1799 byte 0: fill sector"},
        {"trailer, first sector's last byte",
         1800 * kS + 511,
         {0x01},
         "sector 1800 byte 511: "
         "trailer sector 1 of 600"},
        // config sector
        {"signature", 163, {'X'}, "sector 0 byte 162: config sector signature: expected"},
        {"record", 195, {0x02}, "sector 0 byte 195: config sector record 3: expected 0x01 0x00"},
        {"fixed 235-238", 237, {0x00}, "sector 0 byte 235: config sector fixed bytes 235-238"},
        {"fixed 242-253", 244, {0x00}, "sector 0 byte 242: config sector fixed bytes 242-253"},
        {"first list",
         239,
         {0x04},
         "sector 0 byte 239: config sector: sector of the first "
         "partition list: expected 3, found 4"},
        {"checksum", 255, {0x00}, "sector 0 byte 254: config sector checksum"},
        {"checksum kept, data changed", 5, {0x58}, "sector 0 byte 254: config sector checksum"},
        {"upper half",
         300,
         {0x00},
         "sector 0 byte 300: config sector bytes 256-511: expected "
         "0xFF, found 0x00"},
        {"drive copy",
         18 + 14,
         {0x7D},
         "sector 0 byte 32: config sector, drive 1: expected a "
         "copy of entry 1B of partition list 1"},
        {"drive flag bit 7",
         11,
         {0x00},
         "sector 0 byte 11: config sector, drive 0: expected a copy"},
        {"drive number", 18 + 17, {0x02}, "sector 0 byte 35: config sector, drive 1"},
        {"unassigned drive",
         5 * 18 + 11,
         {0xC8},
         "sector 0 byte 101: config sector, drive 5: "
         "expected the unassigned form"},
        {"unassigned drive number",
         8 * 18 + 17,
         {0x00},
         "sector 0 byte 161: config sector, "
         "drive 8: expected the unassigned"},
        // info sector
        {"first line",
         kS + 3,
         {'A'},
         "sector 1 byte 0: info text, first line: expected "
         "\"created with Corvane V0.13\" and 0x9B"},
        {"first line end", kS + 26, {0x20}, "sector 1 byte 0: info text, first line"},
        {"text characters", kS + 30, {0x01}, "sector 1 byte 30: info text: expected printable"},
        {"text byte 0x80",
         kS + 31,
         {0x80},
         "sector 1 byte 31: info text: expected printable characters or 0x9B, found 0x80"},
        {"text lines",
         kS + 40,
         {0x9B},
         "sector 1 byte 0: info text: expected 3 lines, each "
         "ended by 0x9B, found 4"},
        {"after the text",
         kS + 200,
         {0x41},
         "sector 1 byte 200: info sector, after the text: "
         "expected 0xFF, found 0x41"},
        {"no lists",
         kS + 256,
         {0x00},
         "sector 1 byte 256: info sector: number of partition "
         "lists: expected at least 1, found 0"},
        {"too many lists",
         kS + 257,
         {0x10},
         "sector 1 byte 256: info sector: number of partition "
         "lists: 4098 partition lists need sectors 0-32810"},
        {"one list more",
         kS + 256,
         {0x03},
         "sector 2 byte 6: list of partition lists: sector of "
         "partition list 3: expected 19, found 16777215"},
        {"list of lists sector",
         kS + 258,
         {0x05},
         "sector 1 byte 258: info sector: sector of the "
         "list of partition lists: expected 2, found 5"},
        {"info tail", kS + 400, {0x00}, "sector 1 byte 400: info sector bytes 261-511"},
        // list of partition lists
        {"list pointer",
         2 * kS + 3,
         {0x0C},
         "sector 2 byte 3: list of partition lists: sector "
         "of partition list 2: expected 11, found 12"},
        {"unused pointer",
         2 * kS + 6,
         {0x00},
         "sector 2 byte 6: list of partition lists: unused "
         "entry 3"},
        {"bytes 510-511",
         2 * kS + 511,
         {0x00},
         "sector 2 byte 511: list of partition lists, "
         "bytes 510-511"},
        // partition lists
        {"first sector",
         3 * kS + 100,
         {0x00},
         "sector 3 byte 100: partition list 1, its first "
         "sector: expected 0xFF"},
        {"before 1A",
         4 * kS + 5,
         {0x00},
         "sector 4 byte 5: partition list 1, unused bytes "
         "before entry 1A"},
        {"sector tail",
         12 * kS + 300,
         {0x00},
         "sector 12 byte 300: partition list 2, bytes "
         "252-511 of a sector"},
        {"name character",
         Entry(3, 0),
         {'a'},
         "sector 4 byte 36: entry 1A of partition list 1, "
         "name: expected a character 0x20-0x5F or 0x00, "
         "found 0x61"},
        {"name padding",
         Entry(3, 0) + 7,
         {'A'},
         "sector 4 byte 43: entry 1A of partition list "
         "1, name: expected 0x00 after the end"},
        {"entry number",
         Entry(3, 1) + 10,
         {0x10},
         "sector 4 byte 64: entry 1B of partition list "
         "1, entry number: expected 0x11, found 0x10"},
        {"flags",
         Entry(3, 0) + 11,
         {0x81},
         "sector 4 byte 47: entry 1A of partition list 1, "
         "flags: expected 0x80"},
        {"length high bits",
         Entry(3, 0) + 17,
         {0x04},
         "sector 4 byte 53: entry 1A of partition "
         "list 1, length: expected bits 2-7"},
        {"length below 721",
         Entry(3, 0) + 15,
         {0xD0},
         "sector 4 byte 51: entry 1A of partition "
         "list 1, length: expected at least 721"},
        {"start gap",
         Entry(3, 1) + 12,
         {0x7D},
         "sector 4 byte 66: entry 1B of partition list 1, "
         "start sector: expected 380 (right after the "
         "block before it), found 381, leaving a gap"},
        {"start overlap",
         Entry(3, 1) + 12,
         {0x2C, 0x01},
         "entry 1B of partition list 1, start "
         "sector: expected 380 (right after the "
         "block before it), found 300, inside"},
        {"start beyond",
         Entry(3, 2) + 12,
         {0x00, 0xFF, 0xFF},
         "sector 4 byte 84: entry 1C of "
         "partition list 1, start sector: "
         "expected 901 (right after the "
         "block before it), found "
         "16776960, beyond the end"},
        {"first slot empty", Entry(11, 0), std::vector<uint8_t>(18, 0xFF),
         "sector 12 byte 36: entry 1A of partition list 2 is empty"},
        {"damaged empty slot",
         Entry(3, 3) + 5,
         {0x00},
         "sector 4 byte 90: entry 1D of partition list 1 is neither an image entry nor an "
         "empty slot: expected 18 bytes of 0xFF, found 0xFF 0xFF 0xFF 0xFF 0xFF 0x00 0xFF"},
        {"damaged last slot",
         Entry(11, 95) + 17,
         {0x00},
         "sector 18 byte 234: entry 6P of partition list 2 follows an empty slot, so it must be "
         "empty: expected 18 bytes of 0xFF, found 0xFF"},
        {"entry after an empty slot", Entry(3, 4),
         Hex("58 00 00 00 00 00 00 00 00 00 14 80 00 01 00 D1 02 00"),
         "sector 4 byte 108: entry 1E of partition list 1 follows an empty slot, so it must be "
         "empty"},
        // image blocks
        {"leading fill",
         19 * kS + 10,
         {0x00},
         "sector 19 byte 10: image 1A of partition list 1, "
         "fill half sector 0 of the block"},
        {"single-density upper half",
         19 * kS + 256 + 200,
         {0x00},
         "sector 19 byte 456: image 1A of partition list 1, Atari sector 1 (128 bytes)"},
        {"boot sector upper half",
         381 * kS + 130,
         {0x00},
         "sector 381 byte 130: image 1B of partition list 1, Atari sector 2 (128 bytes)"},
        {"trailing fill",
         900 * kS + 259,
         {0x00},
         "sector 900 byte 259: image 1B of partition list "
         "1, fill half sector 1041 of the block"},
        {"fill of a short image",
         1261 * kS + 300,
         {0x00},
         "sector 1261 byte 300: image 1C of partition list 1, fill half sector 721"},
        // fill and trailer
        {"fill sector",
         1623 * kS + 7,
         {0x00},
         "sector 1623 byte 7: fill sector: expected 0xFF, "
         "found 0x00"},
        {"last fill sector", 1799 * kS + 511, {0x00}, "sector 1799 byte 511: fill sector"},
        {"trailer",
         1800 * kS,
         {0x01},
         "sector 1800 byte 0: trailer sector 1 of 600: expected "
         "0x00, found 0x01"},
        {"trailer end", 2399 * kS + 511, {0xFF}, "sector 2399 byte 511: trailer sector 600 of 600"},
    };
    // One patch can break more than one rule: a changed byte in the config sector also upsets the
    // checksum in bytes 254-255. The test therefore looks for the expected report among the others
    // and does not compare the whole output.
    for (const Corruption& c : cases) {
        SCOPED_TRACE(c.rule);
        RunResult r =
            VerifyChanged([&](const std::string& path) { PatchFile(path, c.offset, c.bytes); });
        EXPECT_EQ(r.status, 1) << r.out;
        ExpectOutputHas(r, c.report);
        // Matches the summary line in both its forms, "1 problem found" and "15 problems found".
        ExpectOutputHas(r, "problem");
    }
}

// Every 128-byte sector whose half sector holds another byte than 0xFF
// behind it is reported, in order: next to one another, on both sides of a
// boundary of the reader's 128 KiB blocks (image sector 256), at the last.
// Image 1A (720 single-density sectors) starts at sector 19: Atari sector k
// lies 256 k bytes into it, its upper 128 bytes behind its data.
TEST_F(Corrupted, EveryFilledUpperHalfIsChecked) {
    // With the block at sector 19 and Atari sector k at 256 * k, sector 474 starts at 256 * (38 +
    // 474) = 131072, exactly 128 KiB. So 473 ends the first read block and 474 begins the second.
    // 1 and 720 are the ends of the image, and 500 stands alone. Six reports stay below the limit
    // of ten.
    const uint32_t sectors[] = {1, 2, 473, 474, 500, 720};
    RunResult r = VerifyChanged([&](const std::string& path) {
        for (uint32_t k : sectors) {
            // Byte 200 of the half sector is past the 128 data bytes, so it belongs to the part
            // that must be 0xFF. For k = 1 it is sector 19 byte 456.
            PatchFile(path, 19 * kS + 256 * uint64_t(k) + 200, {0x00});
        }
    });
    EXPECT_EQ(r.status, 1) << r.out;
    std::vector<std::string> reports;
    for (const std::string& line : r.Lines()) {
        // Keeps the reports about 128-byte sectors and drops the summary line, whose text depends
        // on the temporary path.
        if (line.find("(128 bytes)") != std::string::npos) {
            reports.push_back(line);
        }
    }
    std::vector<std::string> expected;
    for (uint32_t k : sectors) {
        const uint64_t byte = 256 * uint64_t(k) + 200;
        expected.push_back("sector " + std::to_string(19 + byte / kS) + " byte " +
                           std::to_string(byte % kS) +
                           ": image 1A of partition list 1, Atari sector " + std::to_string(k) +
                           " (128 bytes), rest of its half sector: expected 0xFF, found 0x00");
    }
    // Comparing the whole vectors also checks the order and that no sector is reported twice or
    // without cause, which a search for each text would not notice.
    EXPECT_EQ(reports, expected) << r.out;
}

// The counterpart of the rule tests: these bytes belong to the user's data or to free text, and
// verify must accept any value there. The third case lies in sector 150 of an image with 100
// sectors of its own, so even the added sectors up to 720 are not required to be 0xFF. The last
// one starts at byte 30, behind the fixed first line, which ends with 0x9B at byte 26.
TEST_F(Corrupted, ImageDataMayHoldAnything) {
    const Corruption cases[] = {
        {"single-density data", 19 * kS + 256 + 5, {0x00, 0xFF, 0x9B}, ""},
        {"double-density data past the boot sectors", 382 * kS + 200, {0x00}, ""},
        {"reported sectors of a short image", 901 * kS + 256 * 150, std::vector<uint8_t>(128, 0),
         ""},
        {"info text lines beyond the first", kS + 30, {'Z', 'Z'}, ""},
    };
    for (const Corruption& c : cases) {
        SCOPED_TRACE(c.rule);
        RunResult r =
            VerifyChanged([&](const std::string& path) { PatchFile(path, c.offset, c.bytes); });
        EXPECT_EQ(r.status, 0) << r.out;
    }
}

TEST_F(Corrupted, SizeRulesAreReportedAtTheEnd) {
    // Describes one change of length, optionally followed by one changed byte. The defaults let
    // most cases give just a name, a size and the reports.
    struct SizeCase {
        const char* rule;
        // A value of zero or more is the size itself, so 0 gives an empty file and not an
        // unchanged one. -4 * 512 means that 2048 bytes of the value in "appended" are added.
        int64_t bytes; // new size; negative: bytes appended
        std::vector<const char*> reports;
        uint8_t appended = 0x00;
        // Zero means no change, so this field cannot ask for a patch of the first byte of the
        // image. No case here needs one.
        uint64_t changedAt = 0;       // image byte set to 0x01 after the change, unless 0
        const char* absent = nullptr; // a report that must not appear
    };
    // The expected sizes come from the base image: data up to sector 1622, fill up to 1799 and 600
    // trailer sectors make 2400. Appended zeros are accepted as padding only as a whole: with 153
    // sectors added and the last byte, 2552 * 512 + 511, set to 1, the image counts as 2553
    // sectors long. Damage to the trailer must still be found when the zeros behind it are
    // ignored.
    const SizeCase cases[] = {
        {"one sector short",
         2399 * kS,
         {"sector 2399: end of image: the image has 2399 sectors, expected a multiple of 4",
          "expected 2400 sectors (the data end at sector 1623, then 177 fill sectors and the "
          "600-sector trailer), found 2399: the image is truncated"}},
        {"partial sector",
         2400 * kS - 100,
         {"not a whole number of 512-byte sectors (412 bytes left over)"}},
        {"four sectors more, of 0xFF",
         -4 * int64_t(kS),
         {"expected 2400 sectors", "found 2404"},
         0xFF},
        {"zero sectors more, then one byte that is not zero",
         -153 * int64_t(kS),
         {"expected 2400 sectors", "found 2553"},
         0x00,
         2552 * kS + 511},
        {"zero sectors more, the trailer damaged",
         -153 * int64_t(kS),
         {"sector 2400: 153 zero sectors after the image, as burning adds; ignored",
          "sector 2399 byte 0: trailer sector 600 of 600"},
         0x00,
         2399 * kS},
        {"below the minimum",
         1000 * kS,
         {"sector 1000: end of image: the image has 1000 sectors, expected at least 1200",
          "entry 1C of partition list 1: its block, sectors 901-1261, lies beyond the end"}},
        // The block of 1A ends at sector 379: the image is cut after it, so 1B
        // is the first block that lies beyond the end, not 1A.
        {"cut right after a block",
         380 * kS,
         {"entry 1B of partition list 1: its block, sectors 380-900, lies beyond the end of the "
          "image (380 sectors)"},
         0x00,
         0,
         "entry 1A of partition list 1: its block"},
        {"directory cut",
         10 * kS,
         {"sector 1 byte 256: info sector: number of partition lists: 2 partition lists need "
          "sectors 0-18, but the image has only 10 sectors"}},
        {"config sector only", 1 * kS, {"too few to hold a config sector and an info sector"}},
        {"empty", 0, {"sector 0: end of image: the image has 0 sectors"}},
    };
    for (const SizeCase& c : cases) {
        SCOPED_TRACE(c.rule);
        RunResult r = VerifyChanged([&](const std::string& path) {
            if (c.bytes >= 0) {
                fs::resize_file(path, uint64_t(c.bytes));
            } else {
                // Opened in append mode and binary, so the existing bytes stay and 0x0A bytes are
                // not translated. The temporary stream closes at the end of the statement, before
                // the patch and the verification open the file.
                std::ofstream(path, std::ios::binary | std::ios::app)
                    << std::string(size_t(-c.bytes), char(c.appended));
            }
            // Comes after the size change because the byte may lie in the part just appended, as
            // 2552 * 512 + 511 does.
            if (c.changedAt != 0) {
                PatchFile(path, c.changedAt, {0x01});
            }
        });
        EXPECT_EQ(r.status, 1) << r.out;
        for (const char* report : c.reports) {
            ExpectOutputHas(r, report);
        }
        // Makes sure that a block that ends exactly where the file ends is not counted as cut off.
        // A check that is off by one would name entry 1A here as well as 1B.
        if (c.absent) {
            EXPECT_EQ(r.out.find(c.absent), std::string::npos) << r.out;
        }
    }
}

// Ten reports of a kind are shown, the rest counted: 15 damaged fill
// sectors give ten lines and one that counts five more.
TEST_F(Corrupted, ReportsBeyondTenOfAKindAreCounted) {
    RunResult r = VerifyChanged([](const std::string& path) {
        // Damages byte 1 of the sectors 1623 to 1637, fifteen in all and each with one report. The
        // base image has 177 fill sectors, so all of them are within the fill.
        for (uint64_t s = 1623; s < 1638; ++s) {
            PatchFile(path, s * kS + 1, {0x00});
        }
    });
    EXPECT_EQ(r.status, 1) << r.out;
    const std::vector<std::string> lines = r.Lines();
    // Ten reports, the line that counts the other five and the summary. The summary still gives
    // 15, so hiding reports must not change the total.
    ASSERT_EQ(lines.size(), 12u) << r.out;
    EXPECT_EQ(lines[0], "sector 1623 byte 1: fill sector: expected 0xFF, found 0x00");
    EXPECT_EQ(lines[9], "sector 1632 byte 1: fill sector: expected 0xFF, found 0x00");
    EXPECT_EQ(lines[10], "(5 more reports about the fill sectors not shown)");
    // The line begins with the temporary path of the copy, which differs between runs, so only the
    // part from the first ": " on is compared.
    EXPECT_EQ(lines[11].substr(lines[11].find(": ")), ": 15 problems found");
}

// A file that is no BlackBox CD image at all (an ATR file given by mistake,
// a text file) is named in one line instead of a list of problems; one that
// keeps the signature or corvane's info line is a damaged image.
TEST_F(Corrupted, AFileThatIsNoImageIsNamedInOneLine) {
    TempDir dir;
    MakeAtr(dir / "some.atr");
    WriteFile(dir / "notes.txt", "BlackBox CD image for the party\n");
    // One buffer serves three files. Each edit is undone before the next file unless that file
    // needs it too, so the order of these statements decides which mark each file lacks.
    std::vector<uint8_t> image = ReadBytes(*fDir / "out.img");
    // Byte 162 is the first letter of the signature. nosignature.img has lost the signature but
    // keeps the info line, and one of the two marks is enough to treat the file as a damaged
    // image.
    image[162] = 'b';
    std::ofstream(dir / "nosignature.img", std::ios::binary)
        .write(reinterpret_cast<const char*>(image.data()), std::streamsize(image.size()));
    image[162] = 'B';
    // Changes the third letter of "created" in the info sector. The signature was put back just
    // above, so noline.img keeps that one mark.
    image[kS + 2] = 'E';
    std::ofstream(dir / "noline.img", std::ios::binary)
        .write(reinterpret_cast<const char*>(image.data()), std::streamsize(image.size()));
    // No signature, and the info line of another version of corvane.
    image[kS + 2] = 'e';
    image[162] = 'b';
    // Byte 23 of the info line lies in its version part, after "created with Corvane V0". This
    // file has neither the signature nor the exact line, yet it must still be handled as a damaged
    // image, so the recognition may not depend on the full version text.
    image[kS + 23] = '9';
    std::ofstream(dir / "otherversion.img", std::ios::binary)
        .write(reinterpret_cast<const char*>(image.data()), std::streamsize(image.size()));
    // compare needs a readable file list before it gets to the image. The one written here names
    // some.atr, so the refusal can only be about the image.
    WriteFile(dir / "list.txt", "some.atr\n");
    const std::string what = ": not a BlackBox CD image: neither the \"BlackBox \" signature of a "
                             "config sector nor the info line \"created with Corvane V0.13\"";
    for (const char* name : {"some.atr", "notes.txt"}) {
        SCOPED_TRACE(name);
        RunResult r = RunInspect({"verify", name}, dir.Path().string());
        EXPECT_EQ(r.status, 1);
        // The output must be this one line and nothing else, so a list of problems after it would
        // fail the test. compare has to give the same answer as verify.
        EXPECT_EQ(r.out, name + what + "\n");
        r = RunInspect({"compare", "list.txt", name}, dir.Path().string());
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.out, name + what + "\n");
    }
    for (const char* name : {"nosignature.img", "noline.img", "otherversion.img"}) {
        SCOPED_TRACE(name);
        RunResult r = RunInspect({"verify", name}, dir.Path().string());
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.out.find("not a BlackBox CD image"), std::string::npos) << r.out;
        ExpectOutputHas(r, std::string(name) + ": ");
        // At least one problem and the summary line, in contrast to the single line for a file
        // that is no image.
        EXPECT_GE(r.Lines().size(), 2u) << r.out;
    }
}

// A disc read back holds the image and then the zero sectors that burning
// added (153 to 175 of them, or 25 with -nopad); the device never reads
// them. They are accepted, in one line, by verify and by compare, after a
// plain image and after the last chunk of a split one.
TEST_F(Corrupted, ZeroSectorsAfterTheImageAreThoseOfADiscReadBack) {
    // Covers the smallest amount, the amounts named above and one well beyond them, so the number
    // of zero sectors is not tied to those few values.
    for (uint64_t zeros : {1, 25, 153, 175, 612}) {
        SCOPED_TRACE(std::to_string(zeros) + " zero sectors");
        TempDir dir;
        // The whole folder is copied because compare reads list.txt and the source images as well
        // as out.img. The base files are shared by the suite and must not grow.
        CopyFiles(fDir->Path(), dir.Path());
        std::ofstream(dir / "out.img", std::ios::binary | std::ios::app)
            << std::string(zeros * kS, '\0');
        const std::string note = "sector 2400: " + std::to_string(zeros) +
                                 " zero sectors after the image, as burning adds; ignored";
        RunResult r = RunInspect({"verify", "out.img"}, dir.Path().string());
        EXPECT_EQ(r.status, 0) << r.out;
        // Exactly two lines, the note first. The summary gives 2400 sectors for every number of
        // zeros, so the ignored ones must not enter the count.
        EXPECT_EQ(
            r.Lines(),
            (std::vector<std::string>{
                note,
                "out.img: sound, 2400 sectors (600 CD sectors), 2 partition lists, 4 images"}));
        r = RunInspect({"compare", "list.txt", "out.img"}, dir.Path().string());
        EXPECT_EQ(r.status, 0) << r.out;
        EXPECT_EQ(r.Lines(),
                  (std::vector<std::string>{note, "out.img matches list.txt: sound, 4 images in 2 "
                                                  "partition lists, every entry and sector "
                                                  "equal"}));
        // Split at 1000 sectors: the zeros end the last chunk.
        if (zeros + 2400 > 3000) {
            continue;
        }
        const std::vector<uint8_t> bytes = ReadBytes(dir / "out.img");
        const size_t chunkBytes = 1000 * kS;
        for (size_t chunk = 0; chunk * chunkBytes < bytes.size(); ++chunk) {
            // Cuts the file by hand, because the zeros are not part of what corvane builds. The
            // last chunk takes what is left: with 153 zero sectors it holds 553 sectors. There are
            // at most three chunks, so one digit after "00" is enough.
            const size_t from = chunk * chunkBytes;
            const size_t to = std::min(bytes.size(), from + chunkBytes);
            std::ofstream(dir / ("split.img.00" + std::to_string(chunk)), std::ios::binary)
                .write(reinterpret_cast<const char*>(bytes.data() + from),
                       std::streamsize(to - from));
        }
        r = RunInspect({"--chunk-sectors", "1000", "verify", "split.img"}, dir.Path().string());
        EXPECT_EQ(r.status, 0) << r.out;
        ExpectOutputHas(r, note);
    }
}

// The bytes of the chunk files cd.img.000 to cd.img.003 in a row.
std::vector<uint8_t> JoinedChunks(const TempDir& dir) {
    // Expects the four chunks of the image built in SizesAndGapsAreReported and must run before a
    // case removes or shortens any of them. The result has 1728 * 512 = 884736 bytes.
    std::vector<uint8_t> bytes;
    for (int n = 0; n < 4; ++n) {
        const std::vector<uint8_t> part = ReadBytes(dir / ("cd.img.00" + std::to_string(n)));
        bytes.insert(bytes.end(), part.begin(), part.end());
    }
    return bytes;
}

TEST(ChunkFiles, SizesAndGapsAreReported) {
    TempDir dir;
    // Data end: 11 sectors up to the end of the one partition list and three blocks of 361 make
    // 1094. With 500 sectors to a chunk, 1728 sectors give three full chunks and a last one, .003,
    // of 228.
    WriteImages(dir, {Sd(720), Sd(720, 1), Sd(720, 2)}); // 1094 data, 1728 sectors
    ASSERT_EQ(BuildSplitImage(dir, 500, "cd.img"), 0);

    // One way to disturb the set of chunk files, the command to run on it and the expected answer.
    // The status is part of the case because the table mixes accepted sets (0), reported ones (1)
    // and wrongly named ones (2).
    struct ChunkCase {
        const char* rule;
        // Gets the folder with a fresh copy of the chunks, not the original. An empty function
        // leaves the set as it was built.
        std::function<void(const TempDir&)> change;
        std::vector<std::string> args;
        int status;
        const char* report;
        const char* absent = nullptr; // a report that must not appear
    };
    const std::string chunk1 = dir / "cd.img.001";
    // Numbers in the reports follow from 500 sectors to a chunk: 500 * 512 = 256000 bytes, 499 *
    // 512 = 255488, 501 * 512 = 256512. A report about a chunk is placed at the sector where it
    // starts, so .001 is at 500 and .009 at 4500. Stale chunks right after the set count on from
    // the end of the image: 1728, then 1728 + 500 = 2228.
    const ChunkCase cases[] = {
        {"sound",
         nullptr,
         {"--chunk-sectors", "500", "verify", "cd.img"},
         0,
         "sound, 1728 sectors"},
        {"named by the first chunk",
         nullptr,
         {"--chunk-sectors=500", "verify", "cd.img.000"},
         0,
         "cd.img.000: sound"},
        {"other chunk size",
         nullptr,
         {"verify", "cd.img"},
         1,
         "sector 0: chunk file cd.img.000: expected 1073741824 bytes (2097152 sectors), found "
         "256000 bytes; only the last chunk may be shorter"},
        {"short chunk",
         [](const TempDir& d) { fs::resize_file(d / "cd.img.001", 499 * 512); },
         {"--chunk-sectors", "500", "verify", "cd.img"},
         1,
         "sector 500: chunk file cd.img.001: expected 256000 bytes (500 sectors), found 255488"},
        {"missing chunk",
         [](const TempDir& d) { fs::remove(d / "cd.img.002"); },
         {"--chunk-sectors", "500", "verify", "cd.img"},
         1,
         "sector 1000: chunk file cd.img.002 is missing, but a later chunk file exists"},
        {"long last chunk",
         [](const TempDir& d) { fs::resize_file(d / "cd.img.003", 501 * 512); },
         {"--chunk-sectors", "500", "verify", "cd.img"},
         1,
         "sector 1500: chunk file cd.img.003: expected at most 256000 bytes",
         "--single"},
        // A whole image of 1728 sectors written without -s under a name
        // that ends as a first chunk's does.
        {"a whole image named as a first chunk",
         [](const TempDir& d) {
             // Joins the chunks into one file whose name ends in .000, so it is taken for a first
             // chunk of 500 sectors while holding all 1728. The report must point out --single.
             const std::vector<uint8_t> bytes = JoinedChunks(d);
             std::ofstream(d / "whole.000", std::ios::binary)
                 .write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
         },
         {"--chunk-sectors", "500", "verify", "whole.000"},
         1,
         "sector 0: chunk file whole.000: expected at most 256000 bytes (500 sectors), found "
         "884736 bytes (whole.000 was read as the first chunk of a split image; give --single "
         "whole.000 to read it as one whole image)\n"
         "whole.000: 1 problem found\n"},
        {"empty last chunk",
         [](const TempDir& d) { WriteFile(d / "cd.img.004", ""); },
         {"--chunk-sectors", "500", "verify", "cd.img"},
         1,
         "sector 1728: chunk file cd.img.004 is stale: the image ends at sector 1727, in "
         "cd.img.003"},
        {"oversized middle chunk, shorter last chunk",
         [](const TempDir& d) {
             // One sector more in .001 and one less in .003 (227 instead of 228) keep the total at
             // 1728 sectors. A check of the total alone would miss this, so each file's own size
             // has to be looked at.
             fs::resize_file(d / "cd.img.001", 501 * 512);
             fs::resize_file(d / "cd.img.003", 227 * 512);
         },
         {"--chunk-sectors", "500", "verify", "cd.img"},
         1,
         "sector 500: chunk file cd.img.001: expected 256000 bytes (500 sectors), found 256512 "
         "bytes; only the last chunk may be shorter"},
        {"stale chunks of an earlier, larger image",
         [](const TempDir& d) {
             // These two follow the set without a gap, and .004 has the full chunk size, so by
             // their numbers and sizes they could pass as a continuation. The end of the image at
             // sector 1727, inside .003, shows that they do not belong to it.
             WriteFile(d / "cd.img.004", std::string(500 * 512, '\xFF'));
             WriteFile(d / "cd.img.005", std::string(100 * 512, '\0'));
         },
         {"--chunk-sectors", "500", "verify", "cd.img"},
         1,
         "sector 1728: chunk file cd.img.004 is stale: the image ends at sector 1727, in "
         "cd.img.003, so this file is left over from an earlier image\n"
         "sector 2228: chunk file cd.img.005 is stale: the image ends at sector 1727, in "
         "cd.img.003, so this file is left over from an earlier image\n"
         "cd.img: 2 problems found\n",
         "cd.img.003:"},
        {"a stray chunk after a complete set",
         [](const TempDir& d) { WriteFile(d / "cd.img.009", std::string(512, '\0')); },
         {"--chunk-sectors", "500", "verify", "cd.img"},
         1,
         "sector 4500: chunk file cd.img.009 is stale: the image ends at sector 1727, in "
         "cd.img.003, so this file is left over from an earlier image\n"
         "cd.img: 1 problem found\n",
         "missing"},
        {"a last chunk of exactly the chunk size",
         [](const TempDir& d) {
             // 4 * 432 = 1728, so the last chunk is exactly full and no shorter file marks the end
             // of the set. All bytes are read into memory before the old chunks are removed.
             const std::vector<uint8_t> bytes = JoinedChunks(d);
             for (int n = 0; n < 4; ++n) {
                 fs::remove(d / ("cd.img.00" + std::to_string(n)));
             }
             for (int n = 0; n < 4; ++n) {
                 // Chunk n takes the 432 * 512 = 221184 bytes from n times that offset.
                 // Verification must then be told 432 and not 500.
                 std::ofstream(d / ("cd.img.00" + std::to_string(n)), std::ios::binary)
                     .write(reinterpret_cast<const char*>(bytes.data() + n * 432 * 512), 432 * 512);
             }
         },
         {"--chunk-sectors", "432", "verify", "cd.img"},
         0,
         "cd.img: sound, 1728 sectors"},
        {"named by a later chunk",
         nullptr,
         {"--chunk-sectors", "500", "verify", "cd.img.001"},
         2,
         "corvane-inspect: cd.img.001 is not the first chunk of a split image; name cd.img or "
         "cd.img.000\n"},
        {"later chunk listed",
         nullptr,
         {"list", "cd.img.003"},
         2,
         "cd.img.003 is not the first chunk of a split image; name cd.img or cd.img.000"},
    };
    for (const ChunkCase& c : cases) {
        SCOPED_TRACE(c.rule);
        TempDir copy;
        for (const auto& file : fs::directory_iterator(dir.Path())) {
            // Copies the chunk files alone. The sources, list.txt and anything else in the folder
            // stay behind, so a case sees nothing but chunks and the files its own change adds.
            if (file.path().filename().string().rfind("cd.img.", 0) == 0) {
                fs::copy_file(file.path(), copy.Path() / file.path().filename());
            }
        }
        if (c.change) {
            c.change(copy);
        }
        RunResult r = RunInspect(c.args, copy.Path().string());
        EXPECT_EQ(r.status, c.status) << r.out;
        ExpectOutputHas(r, c.report);
        if (c.absent) {
            EXPECT_EQ((r.out + r.err).find(c.absent), std::string::npos) << r.out << r.err;
        }
        // One wrong chunk must not set off a flood of follow-on reports about the sectors read
        // from it. The bound holds for every case, also where a whole chunk is gone.
        EXPECT_LE(r.Lines().size(), 20u) << r.out;
    }
    // Entries whose blocks straddle the chunk boundaries still extract.
    RunResult r = RunInspect({"extract", "cd.img", "1", "1B", "b.atr"}, dir.Path().string());
    // Block 1B occupies the sectors 372 to 732 and crosses from .000 into .001 at sector 500.
    // extract gets no chunk size, so it has to find the boundary from the files themselves.
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(ReadBytes(dir / "b.atr"), ExpectedAtr(Sd(720, 1)));
}

// The highest chunk number is 999: an image of 6000 sectors in chunks of 6
// fills .000 to .999, and every one of them is read.
TEST(ChunkFiles, AThousandChunksAreReadToTheLast) {
    TempDir dir;
    std::vector<ListItem> items;
    // Thirteen blocks of 361 sectors after the first 11 end at 4704. The 1040-sector image below
    // adds 521 (1040 half sectors and the leading fill one, rounded up), which gives the 5225
    // named there. With fill to 5400 and the trailer of 600 the image has 6000 sectors.
    for (int i = 0; i < 13; ++i) {
        items.push_back(Sd(720, uint8_t(i)));
    }
    items.push_back(Sd(1040, 13)); // data end at 5225, fill to 5400
    WriteImages(dir, items);
    ASSERT_EQ(BuildSplitImage(dir, 6, "cd.img"), 0);
    // Makes sure that the image really reaches the highest number. If the sizes ever change and
    // fewer chunks result, the test stops here and does not pass without testing the limit.
    ASSERT_TRUE(fs::exists(dir / "cd.img.999"));
    RunResult r = RunInspect({"--chunk-sectors", "6", "verify", "cd.img"}, dir.Path().string());
    EXPECT_EQ(r.status, 0) << r.out;
    // The whole output is compared, so there may be no remark about a chunk, and the count of 6000
    // shows that the last six sectors were read too.
    EXPECT_EQ(r.out,
              "cd.img: sound, 6000 sectors (1500 CD sectors), 1 partition list, 14 images\n");
    r = RunInspect({"--chunk-sectors", "6", "compare", "list.txt", "cd.img"}, dir.Path().string());
    EXPECT_EQ(r.status, 0) << r.out;
}

TEST(EntryNames, AreCheckedInSlotsNotCopiedToADrive) {
    // Slots 0 to 8 of the first list are also compared with the drive slots
    // of the config sector; slot 9 (1J) only has the name rule itself.
    TempDir dir;
    std::vector<ListItem> items;
    for (int i = 0; i < 10; ++i) {
        // Ten images are the least that fill slot 9. In the slots before it a changed name would
        // no longer match the copy in the config sector, and the cases that expect a sound image
        // could not pass.
        items.push_back(Sd(3, uint8_t(i)));
    }
    WriteImages(dir, items);
    BuildWithCorvane(dir, {});
    // Slot 9 is 11 places into the first sector of entries, so the name starts at sector 4 byte 11
    // * 18 = 198.
    const uint64_t name = Entry(3, 9); // "IMG9", then zero bytes
    struct NameCase {
        const char* rule;
        uint64_t offset;
        uint8_t byte;
        const char* report; // nullptr: the name is sound
    };
    // The allowed characters are 0x20 to 0x5F, and both ends are tried from inside and outside.
    // Offset 3 is the last letter of "IMG9"; offset 9 is the last byte of the field, where nothing
    // but zero may follow the name.
    const NameCase cases[] = {
        {"control character", name, 0x01, "found 0x01"},
        {"below the range", name, 0x1F, "found 0x1F"},
        {"lowest character", name, 0x20, nullptr},
        {"highest character", name + 3, 0x5F, nullptr},
        {"above the range", name + 3, 0x60, "found 0x60"},
        {"after the end of the name", name + 9, 0x41,
         "expected 0x00 after the end of the name, found 0x41"},
    };
    for (const NameCase& c : cases) {
        SCOPED_TRACE(c.rule);
        TempDir copy;
        fs::copy_file(dir / "out.img", copy / "out.img");
        PatchFile(copy / "out.img", c.offset, {c.byte});
        RunResult r = RunInspect({"verify", "out.img"}, copy.Path().string());
        // An empty report means that the changed name is still valid, so the whole image has to
        // verify as sound and the text checks below do not apply.
        if (!c.report) {
            EXPECT_EQ(r.status, 0) << r.out;
            continue;
        }
        EXPECT_EQ(r.status, 1) << r.out;
        ExpectOutputHas(r, "sector " + std::to_string(c.offset / kS) + " byte " +
                               std::to_string(c.offset % kS) +
                               ": entry 1J of partition list 1, name: expected ");
        ExpectOutputHas(r, c.report);
    }
}

TEST(BrokenDirectory, ListRefusesItAndPointsAtVerify) {
    TempDir dir;
    WriteImages(dir, {Sd(720), kBreak, Sd(720, 1)});
    BuildWithCorvane(dir, {});
    // The unchanged image is the model for the variants below, which are edited in memory. It has
    // two partition lists, at the sectors 3 and 11.
    const std::vector<uint8_t> image = ReadBytes(dir / "out.img");

    // 388 sectors: the config sector, 65,535 partition lists in the info
    // sector, and 386 sectors of list pointers that all point at sector 0.
    std::vector<uint8_t> everyListAtZero(image.begin(), image.begin() + 388 * kS);
    // Two bytes of 0xFF make the count 65535. With 170 pointers to a sector that needs 386 pointer
    // sectors, so the first list would start at 388 and the last would end at 388 + 8 * 65535 - 1
    // = 524667. The check has to refuse the count before it follows the pointers to sector 0.
    everyListAtZero[kS + 256] = 0xFF;
    everyListAtZero[kS + 257] = 0xFF;
    std::fill(everyListAtZero.begin() + 2 * kS, everyListAtZero.end(), 0x00);
    ASSERT_EQ(everyListAtZero.size(), 198656u);
    // Two lists, the second recorded where the first is.
    std::vector<uint8_t> sameListTwice = image;
    // Pointers are 3 bytes each, low byte first, so this is the low byte of the second one. It now
    // says sector 3, where list 1 is, instead of 11.
    sameListTwice[2 * kS + 3] = 0x03;
    // 171 lists: the pointers of the first 170 in sector 2 are right, that
    // of list 171, at sector 3 byte 0, is not (expected 4 + 8 * 170).
    std::vector<uint8_t> list171(image.begin(), image.begin() + 1400 * kS);
    // 171 is one more than the 170 pointers that fit into a sector, so there are two pointer
    // sectors and the first list moves to sector 4. All lists together would end at 4 + 8 * 171 -
    // 1 = 1371. The copy of 1400 sectors is long enough for that, so the wrong pointer is what
    // gets reported.
    list171[kS + 256] = 171;
    std::fill(list171.begin() + 2 * kS, list171.begin() + 4 * kS, 0xFF);
    for (int i = 0; i < 170; ++i) {
        // List i + 1 starts 8 sectors after the one before it. The last pointer of this sector,
        // for i = 169, gives 4 + 1352 = 1356, which is 0x54C and is stored as 4C 05 00.
        list171[2 * kS + 3 * i] = uint8_t((4 + 8 * i) & 0xFF);
        list171[2 * kS + 3 * i + 1] = uint8_t((4 + 8 * i) >> 8);
        list171[2 * kS + 3 * i + 2] = 0;
    }
    // 0x0555 is 1365, one sector too far: list 171 belongs at 4 + 8 * 170 = 1364.
    list171[3 * kS] = 0x55;
    list171[3 * kS + 1] = 0x05;
    list171[3 * kS + 2] = 0;
    // The fields of the first two sectors that lead to the lists.
    std::vector<uint8_t> noSignature = image;
    noSignature[162] = 'b';
    std::vector<uint8_t> noLists = image;
    noLists[kS + 256] = 0x00;
    noLists[kS + 257] = 0x00;
    std::vector<uint8_t> listOfListsElsewhere = image;
    listOfListsElsewhere[kS + 258] = 0x05;

    struct Case {
        const char* rule;
        std::vector<uint8_t> bytes;
        const char* report;
    };
    // The report of each case is the full text after the file name, with the place where the
    // reading stopped. Every variant must be refused by list at the first wrong field, without
    // printing part of a table.
    const Case cases[] = {
        {"65,535 lists at sector 0", everyListAtZero,
         "sector 1 byte 256: 65535 partition lists need sectors 0-524667, but the image has "
         "only 388 sectors"},
        {"the same list twice", sameListTwice,
         "sector 2 byte 3: partition list 2 is recorded at sector 3, expected 11"},
        {"list 171 in the second sector of pointers", list171,
         "sector 3 byte 0: partition list 171 is recorded at sector 1365, expected 1364"},
        {"no signature", noSignature,
         "sector 0 byte 162: not a BlackBox CD image: no \"BlackBox \" signature in the config "
         "sector"},
        {"no partition lists", noLists,
         "sector 1 byte 256: the info sector records no partition lists"},
        {"the list of partition lists elsewhere", listOfListsElsewhere,
         "sector 1 byte 258: the list of partition lists is recorded at sector 5, expected 2"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.rule);
        std::ofstream(dir / "bad.img", std::ios::binary | std::ios::trunc)
            .write(reinterpret_cast<const char*>(c.bytes.data()),
                   static_cast<std::streamsize>(c.bytes.size()));
        RunResult r = RunInspect({"list", "bad.img"}, dir.Path().string());
        EXPECT_EQ(r.status, 1);
        // Nothing may go to standard output, so a program that reads the listing from there does
        // not take a partial one for complete. The message goes to standard error and sends the
        // user to verify.
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(r.err, std::string("corvane-inspect: bad.img: ") + c.report +
                             " (corvane-inspect verify tells more)\n");
        r = RunInspect({"verify", "bad.img"}, dir.Path().string());
        EXPECT_EQ(r.status, 1) << r.out;
    }
}

TEST(ExtractOutput, NothingThatWasThereIsLost) {
#if defined(_WIN32)
    GTEST_SKIP() << "its cases are POSIX ones: /dev/full, device nodes, ulimit -f, symbolic links";
#else
    TempDir dir;
    WriteImages(dir, {Sd(720)});
    BuildWithCorvane(dir, {});
    const std::vector<uint8_t> atr = ExpectedAtr(Sd(720));
    // The names in the folder before any extraction. Later checks compare with this set, which
    // finds a leftover temporary file whatever its name is.
    const std::set<std::string> before = DirectoryEntries(dir.Path());
    // Writes of more than a few KiB fail with EFBIG instead of a signal.
    const std::string smallFiles = "trap '' XFSZ; ulimit -f 16; ";
    // Starts with -f so that the run gets past the check for an existing file and reaches the
    // writing. The output name is appended by each use. It is a shell command because trap and
    // ulimit have to be set in the shell that starts the program.
    const std::string extract = ShellQuote(CORVANE_INSPECT_BINARY) + " extract -f out.img 1 1A ";

    // A device node that refuses every write, made in the test's folder
    // (never a system path: a fault here must not land on the machine),
    // named directly and through a symbolic link that stays a link.
    RunResult r;
    const std::string why = MakeFullDevice(dir / "node");
    // An empty string means that the device node could be made. Creating one usually takes special
    // rights, so these rows are left out with a printed reason, and the rest of the test still
    // runs.
    if (why.empty()) {
        fs::create_symlink("node", dir / "full.atr");
        for (const char* name : {"node", "full.atr"}) {
            SCOPED_TRACE(name);
            r = RunCommand(extract + name, dir.Path().string());
            EXPECT_EQ(r.status, 2) << r.out << r.err;
            ExpectOutputHas(r, std::string(name) + ": not a regular file, refusing to write to it");
            // The node must still be a device after the run. A program that writes a temporary
            // file and renames it over the target would replace the node, or the link below, with
            // a regular file.
            EXPECT_TRUE(fs::is_character_file(dir / "node"));
        }
        EXPECT_TRUE(fs::is_symlink(dir / "full.atr"));
        EXPECT_EQ(fs::read_symlink(dir / "full.atr"), "node");
        // The node and the link are the two additions, so a higher count would mean that a
        // temporary file was left.
        EXPECT_EQ(DirectoryEntries(dir.Path()).size(), before.size() + 2);
        // Both go away again because the checks further down compare the folder with the set taken
        // at the start.
        fs::remove(dir / "full.atr");
        fs::remove(dir / "node");
    } else {
        std::printf("device-node rows not run: %s\n", why.c_str());
    }
#if defined(__linux__)
    // Nor a FIFO: opening it would wait for a reader, forever. This one has
    // the test's own ends open, so an open would return at once; it is
    // watched instead, and no open of it may be seen at all.
    {
        HarmlessFifo fifo(dir / "fifo.atr");
        ASSERT_TRUE(fifo.Ready());
        // Non-blocking, because the test expects no event: the read further down must return at
        // once with an error instead of waiting for one.
        const int watch = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
        ASSERT_GE(watch, 0);
        // Added after the FIFO object has opened its own ends, so those opens are not counted and
        // any event that arrives comes from the run below.
        ASSERT_GE(inotify_add_watch(watch, (dir / "fifo.atr").c_str(), IN_OPEN), 0);
        r = RunCommand(extract + "fifo.atr", dir.Path().string());
        EXPECT_EQ(r.status, 2) << r.out << r.err;
        ExpectOutputHas(r, "fifo.atr: not a regular file, refusing to write to it");
        EXPECT_TRUE(fs::is_fifo(dir / "fifo.atr"));
        char events[4096];
        // A result below zero means that no open event is queued. The message of the program alone
        // would not prove this, since it could have opened the FIFO first and refused it
        // afterwards.
        EXPECT_LT(read(watch, events, sizeof events), 0) << "the FIFO was opened";
        close(watch);
    }
    fs::remove(dir / "fifo.atr");
#endif

    // An existing file, and the write fails: the old file stays as it was,
    // and no temporary file is left beside it.
    WriteFile(dir / "old.atr", "keep");
    r = RunCommand(smallFiles + extract + "old.atr", dir.Path().string());
    EXPECT_EQ(r.status, 2) << r.out << r.err;
    EXPECT_EQ(ReadFile(dir / "old.atr"), "keep");
    std::set<std::string> withOld = before;
    withOld.insert("old.atr");
    // The folder holds what it held before and old.atr, nothing more. The set withOld is used
    // again for the failures at the close.
    EXPECT_EQ(DirectoryEntries(dir.Path()), withOld);

    // A new file, and the write fails: nothing is left.
    r = RunCommand(smallFiles + extract + "new.atr", dir.Path().string());
    EXPECT_EQ(r.status, 2) << r.out << r.err;
    EXPECT_FALSE(fs::exists(dir / "new.atr"));

    // The writes get through and the close fails, as on a full quota: the
    // ATR file is 92,176 bytes, and only 90,112 (176 blocks) may be written,
    // so the last flush, at the close, is refused.
    for (const char* name : {"new.atr", "old.atr"}) {
        SCOPED_TRACE(std::string("close fails, ") + name);
        r = RunCommand("trap '' XFSZ; ulimit -f 176; " + extract + name, dir.Path().string());
        EXPECT_EQ(r.status, 2) << r.out << r.err;
        EXPECT_EQ(r.err, std::string("corvane-inspect: ") + name + ": write error\n");
        // One set serves both names: for new.atr it shows that the incomplete file is gone, for
        // old.atr that no temporary file stayed beside it.
        EXPECT_EQ(DirectoryEntries(dir.Path()), withOld);
    }
    EXPECT_EQ(ReadFile(dir / "old.atr"), "keep");

    // The replaced file keeps its permissions, and a temporary file that an
    // earlier run left beside it neither stops the run nor is removed.
    fs::permissions(dir / "old.atr", fs::perms::owner_read | fs::perms::owner_write);
    // Takes the name that a temporary file for old.atr would most simply have. The run must get by
    // without it, and the check below shows that the content is still the earlier one.
    WriteFile(dir / "old.atr.tmp", "left over");
    r = RunCommand(extract + "old.atr", dir.Path().string());
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_EQ(ReadBytes(dir / "old.atr"), atr);
    EXPECT_EQ(fs::status(dir / "old.atr").permissions() & fs::perms::all,
              fs::perms::owner_read | fs::perms::owner_write);
    EXPECT_EQ(ReadFile(dir / "old.atr.tmp"), "left over");
    fs::remove(dir / "old.atr.tmp");

    // An existing file replaced, directly and through a symbolic link that
    // stays a link.
    fs::create_symlink("old.atr", dir / "link.atr");
    for (const char* name : {"old.atr", "link.atr"}) {
        SCOPED_TRACE(name);
        // Reset for each name, so the second pass cannot succeed on the bytes that the first one
        // left. Both names lead to old.atr, which is therefore the file read back in either case.
        WriteFile(dir / "old.atr", "keep");
        r = RunCommand(extract + name, dir.Path().string());
        EXPECT_EQ(r.status, 0) << r.out << r.err;
        EXPECT_EQ(ReadBytes(dir / "old.atr"), atr);
        EXPECT_TRUE(fs::is_symlink(dir / "link.atr"));
    }
    std::set<std::string> expected = before;
    expected.insert({"old.atr", "link.atr"});
    EXPECT_EQ(DirectoryEntries(dir.Path()), expected);

    // Without -f even a dangling link is something that is there.
    fs::create_symlink("nowhere.atr", dir / "dangling.atr");
    // A check that follows links, as fs::exists does, sees nothing here because the target does
    // not exist. The link itself has to count as an existing file, or the run would create
    // nowhere.atr through it.
    r = RunInspect({"extract", "out.img", "1", "1A", "dangling.atr"}, dir.Path().string());
    EXPECT_EQ(r.status, 2);
    ExpectOutputHas(r, "dangling.atr: file exists (use -f to overwrite it)");
    EXPECT_TRUE(fs::is_symlink(dir / "dangling.atr"));
    EXPECT_FALSE(fs::exists(dir / "nowhere.atr"));
#endif
}

// SIGINT (Ctrl-C) while a 64 MiB entry is being extracted: nothing of this
// run is left, neither the new file nor a temporary beside a replaced one,
// and a replaced file stays as it was.
TEST(ExtractOutput, AnInterruptedExtractLeavesNothing) {
    TempDir dir;
    // The largest image an entry can describe. The length field has 18 bits, since bits 2-7 of its
    // last byte must stay clear, and it holds one more than the sector count: 721 for 720 sectors.
    // The highest value, 262143, thus stands for 262142 sectors. The size gives the signal time to
    // arrive during the writing.
    AtrSpec largest = Dd((1u << 18) - 2);
    WriteImages(dir, {largest});
    BuildWithCorvane(dir, {});
    WriteFile(dir / "old.atr", "keep");
    const std::set<std::string> before = DirectoryEntries(dir.Path());
    struct Case {
        const char* what;
        std::vector<std::string> args;
    };
    const Case cases[] = {
        {"a new file", {"extract", "out.img", "1", "1A", "new.atr"}},
        {"a file replaced", {"extract", "-f", "out.img", "1", "1A", "old.atr"}},
    };
    // Brings the folder back to its first state between attempts. A run that finished in spite of
    // the signal has left a complete new file or replaced old.atr, and either would spoil the next
    // attempt.
    auto restore = [&] {
        for (const std::string& name : DirectoryEntries(dir.Path())) {
            if (before.count(name) == 0) {
                fs::remove(dir.Path() / name);
            }
        }
        WriteFile(dir / "old.atr", "keep");
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        restore();
        // The signal must come while the file is written; a run that ended
        // first is tried again.
        bool interrupted = false;
        // The moment of the signal cannot be fixed from outside, so up to five runs are tried, and
        // one interrupted run is enough.
        for (int attempt = 0; attempt < 5 && !interrupted; ++attempt) {
            RunningProgram run(CORVANE_INSPECT_BINARY, c.args, dir.Path().string());
            bool writing = false;
            // Looks about once a millisecond, at most 4000 times, for a sign that writing has
            // begun. When the limit is reached the signal is sent anyway.
            for (int i = 0; i < 4000 && !writing; ++i) {
                for (const std::string& name : DirectoryEntries(dir.Path())) {
                    std::error_code ec;
                    // A name that was not there before and has some bytes is the output, or a
                    // temporary file for it. The file may vanish between the listing and the size
                    // query. file_size then returns the largest value, which is above zero, so ec
                    // has to be checked after it.
                    writing = writing || (before.count(name) == 0 &&
                                          fs::file_size(dir.Path() / name, ec) > 0 && !ec);
                }
                if (!writing) {
                    std::this_thread::sleep_for(std::chrono::milliseconds(1));
                }
            }
            bool skip = false;
            const std::string why = run.InterruptOrReason(skip);
            // Distinguishes a system on which the signal cannot be sent, where the test is
            // skipped, from a real failure to send it, which the assertion below reports.
            if (skip) {
                GTEST_SKIP() << why;
            }
            ASSERT_EQ(why, "");
            RunResult r = run.Wait();
            // Status 0 means that the extraction was complete before the signal took effect. That
            // is correct behaviour but tests nothing, so the folder is restored and the loop goes
            // on.
            if (r.status == 0) {
                restore();
                continue;
            }
            interrupted = true;
            EXPECT_EQ(r.out.find("extracted"), std::string::npos) << r.out;
            EXPECT_EQ(DirectoryEntries(dir.Path()), before);
            EXPECT_EQ(ReadFile(dir / "old.atr"), "keep");
        }
        // Without this check a test in which all five runs finished first would pass without
        // having seen an interrupted one.
        EXPECT_TRUE(interrupted) << "every run ended before the signal came";
    }
}

// ---------------------------------------------------------------------------
// Damaged and foreign files: reported, never a crash.

TEST(DamagedFiles, AreReportedWithoutCrashing) {
    TempDir dir;
    WriteImages(dir, {Sd(720), Dd(1040, 1), kBreak, Sd(100, 2)});
    BuildWithCorvane(dir, {});
    const std::vector<uint8_t> image = ReadBytes(dir / "out.img");

    std::vector<std::pair<std::string, std::vector<uint8_t>>> files;
    // The cuts lie at the borders of the structure and near them: after the config sector, the
    // info sector and the pointers (1, 2, 3), after list 1 and list 2 (11, 19), each with one
    // sector more, and after the blocks of 1B (901) and of the image in list 2 (1262).
    for (uint64_t sectors : {1, 2, 3, 4, 11, 12, 19, 20, 400, 901, 1262, 1400}) {
        files.emplace_back("cut at sector " + std::to_string(sectors),
                           std::vector<uint8_t>(image.begin(), image.begin() + sectors * kS));
    }
    // 700 bytes hold the whole config sector and 188 bytes of the info sector, so the second
    // structure starts but does not end.
    files.emplace_back("cut mid-sector", std::vector<uint8_t>(image.begin(), image.begin() + 700));
    std::vector<uint8_t> garbage(3 << 20);
    // A fixed start value makes the bytes the same on every run, so a failure can be repeated. The
    // bits from 16 up are used because the lowest bits of such a generator repeat after a few
    // steps.
    uint32_t x = 12345;
    for (uint8_t& b : garbage) {
        x = x * 1103515245 + 12345;
        b = uint8_t(x >> 16);
    }
    files.emplace_back("garbage", garbage);
    files.emplace_back("zeros", std::vector<uint8_t>(1 << 20, 0));
    files.emplace_back("0xFF", std::vector<uint8_t>(1 << 20, 0xFF));
    std::vector<uint8_t> hugeCounts = image;
    hugeCounts[kS + 256] = 0xFF; // 65535 partition lists, and entries
    hugeCounts[kS + 257] = 0xFF; // pointing far beyond the end
    // Overwrites both partition lists (sectors 3 to 18) with a pattern, except the first 12 bytes
    // of each sector and the unused tail from byte 252. Together with the count of 65535 this
    // gives the reader bad numbers at every level.
    for (uint64_t i = 3 * kS; i < 19 * kS; ++i) {
        if (i % kS < 252 && i % kS >= 12) {
            hugeCounts[i] = uint8_t(i * 7);
        }
    }
    files.emplace_back("huge counts", hugeCounts);
    std::vector<uint8_t> badEntries = image;
    // Twelve slots of 18 bytes, from byte 36 to byte 251 of sector 4: all entries in the first
    // entry sector of list 1. The count and the pointers stay right, so the reader does get as far
    // as these entries.
    for (uint64_t i = Entry(3, 0); i < Entry(3, 0) + 18 * 12; ++i) {
        badEntries[i] = uint8_t(i * 13);
    }
    files.emplace_back("garbage entries", badEntries);

    for (const auto& [name, bytes] : files) {
        SCOPED_TRACE(name);
        std::ofstream(dir / "bad.img", std::ios::binary | std::ios::trunc)
            .write(reinterpret_cast<const char*>(bytes.data()),
                   static_cast<std::streamsize>(bytes.size()));
        RunResult r = RunInspect({"verify", "bad.img"}, dir.Path().string());
        EXPECT_EQ(r.status, 1) << r.out << r.err;
        EXPECT_EQ(r.err, "");
        // Even in 3 MiB of random bytes the output must stay short, which needs the limit on
        // reports of one kind.
        EXPECT_LT(r.Lines().size(), 200u);
        ExpectOutputHas(r, "bad.img: ");
        for (const std::vector<std::string>& args :
             {std::vector<std::string>{"list", "bad.img"},
              std::vector<std::string>{"extract", "-f", "bad.img", "1", "1A", "x.atr"},
              std::vector<std::string>{"extract", "-f", "bad.img", "2", "1A", "x.atr"}}) {
            r = RunInspect(args, dir.Path().string());
            // Either status is acceptable, since some of these files still hold a readable
            // directory or entry while others do not. A crash, or a status of 2 as for a wrong
            // command line, is not.
            EXPECT_TRUE(r.status == 0 || r.status == 1) << args[0] << ": " << r.status << r.err;
            // The undefined behaviour sanitizer prints "runtime error" and by default lets the
            // program go on. In a build with it, this check catches such a message even when the
            // exit status looks right.
            EXPECT_EQ(r.err.find("runtime error"), std::string::npos) << r.err;
        }
    }
}

// ---------------------------------------------------------------------------
// Command line.

TEST(CommandLine, StatusAndMessages) {
    TempDir dir;
    WriteImages(dir, {Sd(720), kBreak, Dd(720, 1)});
    BuildWithCorvane(dir, {});
    const std::vector<uint8_t> image = ReadBytes(dir / "out.img");
    fs::create_directory(dir / "folder");
    WriteFile(dir / "taken.atr", "keep");
    // Both a file and a split image of one name; a name like a chunk's
    // that is none.
    fs::copy_file(dir / "out.img", dir / "dual.img");
    // A plain file and a first chunk under one base name leave open which of the two is meant. The
    // program has to ask and not choose, unless --single or the full chunk name settles it.
    fs::copy_file(dir / "out.img", dir / "dual.img.000");
    // Ends in 000 but without the dot, so it must be read as an ordinary file.
    fs::copy_file(dir / "out.img", dir / "cd_000");
    // A name that itself ends in a chunk number, beside chunks of its own.
    fs::copy_file(dir / "out.img", dir / "x.000");
    // x.000 can be read as a first chunk or as a base name with a chunk x.000.000 of its own.
    // y.001 below is the same with a number that is not the first one, and the answer must be the
    // question about both files, not the refusal of a later chunk.
    fs::copy_file(dir / "out.img", dir / "x.000.000");
    fs::copy_file(dir / "out.img", dir / "y.001");
    fs::copy_file(dir / "out.img", dir / "y.001.000");
    // Entry 1A of partition list 1 (sector 4, byte 36) with flags that name
    // no density: 0x90, and 0x00.
    fs::copy_file(dir / "out.img", dir / "flags90.img");
    // Sector 4 byte 36 is entry 1A and its byte 11 holds the flags, the same place as Entry(3, 0)
    // + 11.
    PatchFile(dir / "flags90.img", 4 * 512 + 36 + 11, {0x90});
    fs::copy_file(dir / "out.img", dir / "flags00.img");
    PatchFile(dir / "flags00.img", 4 * 512 + 36 + 11, {0x00});
    // Kept in named strings because the cases store pointers from c_str(), which are valid only as
    // long as these strings exist and stay unchanged.
    const std::string both = "dual.img and dual.img.000 both exist: name dual.img.000 for the "
                             "split image, or give --single to read dual.img alone";
    const std::string bothX = "x.000 and x.000.000 both exist: name x.000.000 for the split "
                              "image, or give --single to read x.000 alone";
    struct Case {
        std::vector<std::string> args;
        int status;
        const char* text;
    };
    // The statuses follow one scheme: 0 for success, 1 when the image was read but does not hold
    // what was asked for or is not sound, 2 when the command line or a file does not allow the
    // run. An entry ID such as 7A, which no list can have, is therefore 2, while 1B in a list with
    // one image is 1.
    const Case cases[] = {
        {{}, 2, "no command given"},
        {{"--help"}, 0, "Usage: corvane-inspect [options] verify IMAGE"},
        {{"-h"}, 0, "extract [-f] IMAGE LIST ID OUTPUT.atr"},
        {{"--version"}, 0, "corvane-inspect 0.13"},
        {{"check", "out.img"}, 2, "unknown command 'check'"},
        {{"verify"}, 2, "verify takes one IMAGE"},
        {{"list", "out.img", "more"}, 2, "list takes one IMAGE"},
        {{"-x", "verify", "out.img"}, 2, "unknown option '-x'"},
        {{"-f", "verify", "out.img"}, 2, "option '-f' only applies to extract"},
        {{"--chunk-sectors", "0", "verify", "out.img"}, 2, "invalid chunk size '0'"},
        {{"verify", "out.img", "--chunk-sectors"}, 2, "needs a number"},
        {{"verify", "missing.img"},
         2,
         "missing.img: no such file, and no chunk file "
         "missing.img.000"},
        {{"verify", "folder"}, 2, "folder: not a regular file"},
        {{"verify", "--", "out.img"}, 0, "out.img: sound"},
        {{"extract", "out.img", "1"}, 2, "extract takes IMAGE LIST ID OUTPUT.atr"},
        {{"extract", "out.img", "1", "7A", "x.atr"}, 2, "invalid entry ID '7A'"},
        {{"extract", "out.img", "1", "1Q", "x.atr"}, 2, "invalid entry ID '1Q'"},
        {{"extract", "out.img", "0", "1A", "x.atr"}, 2, "invalid partition list number '0'"},
        {{"extract", "out.img", "x", "1A", "x.atr"}, 2, "invalid partition list number 'x'"},
        {{"extract", "out.img", "70000", "1A", "x.atr"},
         2,
         "invalid partition list number '70000': expected 1 to 65535"},
        {{"extract", "out.img", "1", "1A", "folder"}, 2, "folder: is a folder"},
        {{"extract", "-f", "out.img", "1", "1A", "folder"}, 2, "folder: is a folder"},
        {{"--chunk-sectors", "500", "list", "out.img"},
         2,
         "option '--chunk-sectors' only applies to verify and compare"},
        {{"extract", "--chunk-sectors=500", "out.img", "1", "1A", "x.atr"},
         2,
         "option '--chunk-sectors' only applies to verify and compare"},
        {{"verify", "dual.img"}, 2, both.c_str()},
        {{"list", "dual.img"}, 2, both.c_str()},
        {{"extract", "dual.img", "1", "1A", "x.atr"}, 2, both.c_str()},
        {{"--single", "verify", "dual.img"}, 0, "dual.img: sound"},
        {{"verify", "dual.img.000"}, 0, "dual.img.000: sound"},
        {{"verify", "--single", "dual.img.000"}, 0, "dual.img.000: sound"},
        {{"--single", "verify", "missing.img"}, 2, "missing.img: no such file\n"},
        {{"verify", "cd_000"}, 0, "cd_000: sound"},
        {{"verify", "x.000"}, 2, bothX.c_str()},
        {{"list", "x.000"}, 2, bothX.c_str()},
        {{"extract", "x.000", "1", "1A", "x.atr"}, 2, bothX.c_str()},
        {{"compare", "list.txt", "x.000"}, 2, bothX.c_str()},
        {{"verify", "y.001"},
         2,
         "y.001 and y.001.000 both exist: name y.001.000 for the split image, or give --single "
         "to read y.001 alone"},
        {{"--single", "verify", "x.000"}, 0, "x.000: sound"},
        {{"extract", "flags90.img", "1", "1A", "x.atr"},
         1,
         "corvane-inspect: flags90.img: entry 1A of partition list 1 has the flags 0x90, it "
         "describes no image\n"},
        {{"extract", "flags00.img", "1", "1A", "x.atr"},
         1,
         "corvane-inspect: flags00.img: entry 1A of partition list 1 has the flags 0x00, it "
         "describes no image\n"},
        {{"verify", "x.000.000"}, 0, "x.000.000: sound"},
        {{"extract", "out.img", "3", "1A", "x.atr"},
         1,
         "out.img has 2 partition lists, no "
         "partition list 3"},
        {{"extract", "out.img", "2", "1B", "x.atr"}, 1, "entry 1B of partition list 2 is empty"},
        {{"extract", "out.img", "1", "1A", "taken.atr"}, 2, "taken.atr: file exists (use -f"},
        {{"extract", "-f", "out.img", "1", "1A", "out.img"}, 2, "refusing to overwrite the image"},
        {{"extract", "out.img", "2", "1A", "nodir/x.atr"}, 2, "nodir/x.atr: "},
        {{"list", "missing.img"}, 2, "no such file"},
    };
    for (const Case& c : cases) {
        // The arguments themselves label the case in a failure message, since the table has no
        // names.
        std::string shown;
        for (const std::string& a : c.args) {
            shown += a + " ";
        }
        SCOPED_TRACE(shown);
        RunResult r = RunInspect(c.args, dir.Path().string());
        EXPECT_EQ(r.status, c.status) << r.out << r.err;
        ExpectOutputHas(r, c.text);
    }
    // Checked once after all cases: none of the refused extractions may have touched the existing
    // file, created x.atr or changed the image that one case names as its own output.
    EXPECT_EQ(ReadFile(dir / "taken.atr"), "keep");
    EXPECT_FALSE(fs::exists(dir / "x.atr"));
    EXPECT_EQ(ReadBytes(dir / "out.img"), image);

    // The same target as in the refused case, now with -f. The ID is given in lower case and
    // printed as 1A, and the file must hold the image of list 2, not the one with the same ID in
    // list 1.
    RunResult r =
        RunInspect({"extract", "-f", "out.img", "2", "1a", "taken.atr"}, dir.Path().string());
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "extracted entry 1A of partition list 2 (IMG1, 720 sectors of 256 bytes) to "
                     "taken.atr\n");
    EXPECT_EQ(ReadBytes(dir / "taken.atr"), ExpectedAtr(Dd(720, 1)));
}

// The report is what every command but extract makes: when it cannot be
// written (here to a device node that refuses every write, made in the
// test's folder), the run failed, whatever the report would have said.
TEST(CommandLine, AReportThatCannotBeWrittenIsAFailure) {
    TempDir dir;
    WriteImages(dir, {Sd(720)});
    BuildWithCorvane(dir, {});
    const std::string why = MakeFullDevice(dir / "full");
    if (!why.empty()) {
        GTEST_SKIP() << why;
    }
    const std::string inspect = ShellQuote(CORVANE_INSPECT_BINARY) + " ";
    // The commands would end with different statuses if their output could be written: verify of
    // list.txt, which is no image, with 1 and the others with 0. The failed write has to take
    // precedence over both.
    for (const char* args : {"verify out.img", "verify list.txt", "list out.img",
                             "compare list.txt out.img", "--help", "--version"}) {
        SCOPED_TRACE(args);
        // The shell opens "full" as standard output, so the report is lost and the message about
        // it has to come through standard error.
        RunResult r = RunCommand(inspect + args + " > full", dir.Path().string());
        EXPECT_EQ(r.status, 2) << r.out << r.err;
        EXPECT_EQ(r.err, "corvane-inspect: error writing standard output\n");
    }
}

} // namespace
