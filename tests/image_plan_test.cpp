// SPDX-License-Identifier: MIT
// The image phase's two steps on their own: planning (the layout of a file
// list, with every start sector, the fill, the total and the files the image
// goes to, worked out without writing a byte), and writing a plan with the
// check of the writer's end position against it.

#include "TestSupport.h"

#include "blocks/AtrFile.h"
#include "core/CDBlock.h"
#include "driver/ImagePlan.h"
#include "driver/ImageRun.h"
#include "driver/corvane.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <iterator>
#include <set>
#include <string>
#include <vector>

using namespace testsupport;

namespace {

struct FileList {
    std::vector<RCPtr<CDBlock>> atrlist;
    int num_images = 0;
    int num_lists = 0;
};

// The file list phase for a list file, which must print nothing.
FileList Read(const std::string& list) {
    FileList result;
    ::testing::internal::CaptureStdout();
    ReadFileList(list.c_str(), result.atrlist, result.num_images, result.num_lists);
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), "");
    return result;
}

Settings ForImage(const std::string& imageName, bool split = false, int32_t sectorsPerChunk = 0) {
    Settings settings;
    settings.imageName = imageName;
    settings.split = split;
    if (sectorsPerChunk != 0) {
        settings.sectorsPerChunk = sectorsPerChunk;
    }
    return settings;
}

struct Placed {
    int32_t startSector;
    std::string label;
    bool progressAfter;
    bool operator==(const Placed& other) const {
        return startSector == other.startSector && label == other.label &&
               progressAfter == other.progressAfter;
    }
};

void PrintTo(const Placed& placed, std::ostream* os) {
    *os << placed.startSector << " '" << placed.label << "'"
        << (placed.progressAfter ? " progress" : "");
}

std::vector<Placed> Blocks(const ImagePlan& plan) {
    std::vector<Placed> blocks;
    for (const PlannedBlock& planned : plan.blocks) {
        for (uint32_t line = 0; line < planned.ListingLines(); ++line) {
            blocks.push_back(
                {planned.ListingSector(line), planned.Label(line), planned.progressAfter});
        }
    }
    return blocks;
}

} // namespace

// Two 720-sector images, a break, and a third: two partition lists, every
// image in the next slot, the fill and the trailer after the data.
TEST(ImagePlan, EveryBlockWithItsStartSectorTheFillAndTheTotal) {
    TempDir dir;
    for (const char* name : {"a.atr", "b.atr", "c.atr"}) {
        MakeAtr(dir / name);
    }
    WriteFile(dir / "list.txt",
              (dir / "a.atr") + "\n" + (dir / "b.atr") + "\n--\n" + (dir / "c.atr") + "\n");
    FileList list = Read(dir / "list.txt");
    ASSERT_EQ(list.num_lists, 2);
    const std::set<std::string> before = DirectoryEntries(dir.Path());

    ImagePlan plan = PlanImage(list.atrlist, list.num_lists, ForImage(dir / "out.img"));

    EXPECT_EQ(plan.error, "");
    EXPECT_EQ(Blocks(plan), (std::vector<Placed>{
                                {0, " : config sector", false},
                                {1, " : info sector", false},
                                {2, " : list of partition lists", false},
                                {3, " : partition list 1", false},
                                {11, " : partition list 2", false},
                                {19, " : " + (dir / "a.atr"), false},
                                {380, " : " + (dir / "b.atr"), false},
                                {741, " : " + (dir / "c.atr"), false},
                            }));
    // 1102 data sectors; 23 fill up to 1125 = 5 * 225, which is no multiple
    // of 4, so 3 more: 1128; then the 600 trailer sectors.
    EXPECT_EQ(plan.dataSectors, 1102);
    EXPECT_EQ(plan.fillSectors, 26);
    EXPECT_EQ(plan.totalSectors, 1728);
    EXPECT_EQ(plan.fileNames, std::vector<std::string>{dir / "out.img"});
    ASSERT_EQ(plan.partitionLists->GetNumberOfLists(), 2u);
    // Blocks 4 to 6 are the images: a and b in list 1, c in list 2.
    EXPECT_EQ(plan.partitionLists->GetEntry(0, 1).Get(), plan.blocks[5].block.Get());
    EXPECT_TRUE(plan.partitionLists->GetEntry(0, 2).IsNull());
    EXPECT_EQ(plan.partitionLists->GetEntry(1, 0).Get(), plan.blocks[6].block.Get());
    EXPECT_TRUE(plan.partitionLists->GetEntry(1, 1).IsNull());
    // Planning wrote nothing.
    EXPECT_EQ(DirectoryEntries(dir.Path()), before);
}

// The image of 1728 sectors goes to as many chunk files as it starts chunks
// in: a last chunk that is exactly full is not followed by an empty one.
TEST(ImagePlan, TheFilesTheImageGoesTo) {
    TempDir dir;
    MakeAtr(dir / "a.atr");
    WriteFile(dir / "list.txt", Repeat((dir / "a.atr") + "\n", 3));
    FileList list = Read(dir / "list.txt");
    struct Case {
        bool split;
        int32_t sectorsPerChunk;
        std::vector<std::string> names;
    };
    const Case cases[] = {
        {false, 0, {"cd.img"}},
        {false, 64, {"cd.img"}},
        {true, 0, {"cd.img.000"}},
        {true, 1727, {"cd.img.000", "cd.img.001"}},
        {true, 1728, {"cd.img.000"}},
        {true, 864, {"cd.img.000", "cd.img.001"}},
        {true, 863, {"cd.img.000", "cd.img.001", "cd.img.002"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message()
                     << "split " << c.split << ", chunk " << c.sectorsPerChunk);
        ImagePlan plan =
            PlanImage(list.atrlist, list.num_lists, ForImage("cd.img", c.split, c.sectorsPerChunk));
        ASSERT_EQ(plan.totalSectors, 1728);
        EXPECT_EQ(plan.fileNames, c.names);
    }
}

// Start sectors are 24-bit fields: an image at exactly 16,777,215 is laid out,
// one further on is refused. Images of 262,142 sectors take 131,072 image
// sectors each and the two partition lists end at sector 19, so 127 of them
// end at 16,646,163; an image of 262,103 sectors (131,052) then brings the
// next one to 16,777,215. Sparse files, and nothing is written.
TEST(ImagePlan, AnImageAtTheHighest24BitSectorIsLaidOut) {
    TempDir dir;
    MakeAtr(dir / "big.atr", {128, 262142});
    MakeAtr(dir / "rest.atr", {128, 262103});
    MakeAtr(dir / "small.atr", {128, 3});
    const std::string bigLines = Repeat((dir / "big.atr") + "\n", 127);

    WriteFile(dir / "list.txt", bigLines + (dir / "rest.atr") + "\n" + (dir / "small.atr") + "\n");
    FileList list = Read(dir / "list.txt");
    ImagePlan plan = PlanImage(list.atrlist, list.num_lists, ForImage(dir / "out.img"));
    EXPECT_EQ(plan.error, "");
    // Three directory blocks and the partition lists' block, then the images.
    ASSERT_EQ(plan.blocks.size(), 4u + 129u);
    EXPECT_EQ(plan.blocks[4 + 127].StartSector(), 16646163);
    EXPECT_EQ(plan.blocks.back().StartSector(), 16777215);
    EXPECT_EQ(plan.blocks.back().block->GetStartSector(), 16777215);
    EXPECT_EQ(plan.dataSectors, 16777215 + 361);

    // One sector further: the rest image one Atari sector pair larger.
    MakeAtr(dir / "rest.atr", {128, 262105});
    list = Read(dir / "list.txt");
    plan = PlanImage(list.atrlist, list.num_lists, ForImage(dir / "out.img"));
    EXPECT_EQ(plan.error, "image too large: " + (dir / "small.atr") +
                              " would start at sector 16777216, beyond the highest sector a "
                              "partition entry holds (16777215)");
    EXPECT_EQ(plan.refusedSector, 16777216);
    EXPECT_EQ(plan.blocks.back().block->GetStartSector(), 0);
    EXPECT_EQ(DirectoryEntries(dir.Path()),
              (std::set<std::string>{"big.atr", "rest.atr", "small.atr", "list.txt"}));
}

namespace {

// A block that claims `sectors` sectors but writes `written` of 0x11 bytes.
class MiscountingBlock : public CDBlock {
public:
    MiscountingBlock(uint32_t sectors, uint32_t written) : fWritten(written) {
        SetSectorCount(sectors);
    }
    void WriteData(RCPtr<ImageWriter>& writer) override {
        uint8_t sector[ImageWriter::kSectorSize];
        std::fill(std::begin(sector), std::end(sector), uint8_t(0x11));
        for (uint32_t i = 0; i < fWritten; ++i) {
            writer->WriteSector(sector);
        }
    }

private:
    uint32_t fWritten;
};

} // namespace

// The writing step puts the planned blocks, the fill and the trailer through
// the writer, and then holds the writer's position against the plan's total:
// an image that does not end where planned is never put in place.
TEST(ImagePlan, WritingEndsWhereThePlanSays) {
    struct Case {
        const char* name;
        uint32_t written; // by a block planned as two sectors at sector 0
        bool matches;
        std::vector<std::string> lines;
    };
    const Case cases[] = {
        {"as planned", 2, true, {}},
        {"one sector too many",
         3,
         false,
         {"current sector mismatch: is 605 should be 604", "is at sector start: yes"}},
        {"one sector too few",
         1,
         false,
         {"current sector mismatch: is 603 should be 604", "is at sector start: yes"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        ImagePlan plan;
        plan.blocks.push_back({RCPtr<CDBlock>(new MiscountingBlock(2, c.written)),
                               PlannedBlock::kConfigSector, false});
        plan.dataSectors = 2;
        plan.fillSectors = 2;
        plan.totalSectors = 604;
        RCPtr<ImageWriter> writer(OpenImageWriter(dir / "cd.img"));
        ::testing::internal::CaptureStdout();
        bool matches = WriteImage(plan, writer);
        EXPECT_EQ(SplitLines(::testing::internal::GetCapturedStdout()), c.lines);
        EXPECT_EQ(matches, c.matches);
        writer.Reset();
        if (!c.matches) {
            EXPECT_TRUE(DirectoryEntries(dir.Path()).empty());
            continue;
        }
        // The block's sectors, two of fill and the zero trailer, as written.
        std::vector<uint8_t> expected(c.written * 512, 0x11);
        expected.resize(expected.size() + 2 * 512, 0xFF);
        expected.resize(expected.size() + 600 * 512, 0x00);
        EXPECT_TRUE(ReadBytes(dir / "cd.img") == expected);
    }
}

// The plan places the images by the grouping rule on its own and checks
// that it used the number of lists the file list phase counted: a count
// that the images do not fill stops the plan (96 images fill one list
// exactly, 97 leave the second open).
TEST(ImagePlanDeathTest, ACountOfListsTheImagesDoNotFillStopsThePlan) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    TempDir dir;
    MakeAtr(dir / "a.atr", {128, 3});
    struct Case {
        int images;
        int num_lists;
        const char* check;
    };
    const Case cases[] = {
        {96, 2, "partNo == num_lists"},
        {97, 3, "partNo\\+1 == num_lists"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.images);
        WriteFile(dir / "list.txt", Repeat((dir / "a.atr") + "\n", c.images));
        FileList list = Read(dir / "list.txt");
        ASSERT_EQ(list.num_lists, c.num_lists - 1);
        EXPECT_DEATH(PlanImage(list.atrlist, c.num_lists, ForImage(dir / "out.img")), c.check);
    }
}
