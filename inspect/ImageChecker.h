// SPDX-License-Identifier: MIT
// Checks a CD image against every rule of its format and reports each
// violation on one line of `out`: where it is (image sector and byte within
// the sector) and what was expected there. The image is read once, in large
// blocks; the text of a report is only put together when there is one.
#pragma once

#include "ImageLayout.h"
#include "ImageReader.h"

#include <cstdint>
#include <map>
#include <ostream>
#include <string>
#include <vector>

namespace inspect {

class ImageChecker {
public:
    // Reports of one kind beyond this many are counted, not printed.
    static constexpr uint64_t kReportsPerKind = 10;

    ImageChecker(ImageReader& reader, std::ostream& out, uint64_t sectorsPerChunk);

    // Runs every check; returns the number of violations found. A file that
    // is no BlackBox CD image at all (rules::IsForeignFile) is not checked
    // further: it counts as one violation, with no report, and IsForeign().
    //
    // The blocks of the images are most of the bytes. On an image of at
    // least sHelpedFrom bytes in files, helper threads check them, each
    // through a reader of its own, beside this thread's walk through the
    // directory, which hands them the blocks in the order it reaches them:
    // the kernel's copies of the bytes into the readers' buffers, most of
    // the time, then run on several cores at once. The reports of that
    // attempt are held back; if any block holds something to report, the
    // attempt ends and the whole check runs again on this thread alone, so
    // that what it prints is always what one thread prints, in its order.
    uint64_t Run();

    // Helper threads for the blocks (-1: as many as the processor has cores
    // to spare, at most three; 0: none) and the smallest image that gets
    // them. Tests change both.
    static int sHelperCount;
    static uint64_t sHelpedFrom;

    bool IsForeign() const { return fForeign; }
    // Sectors of the image itself: without the zero sectors that burning
    // adds after it (they are accepted and reported in one line).
    uint64_t GetImageSectors() const { return fSectors; }

    uint64_t GetListCount() const { return fListCount; }
    uint64_t GetImageCount() const { return fImageCount; }

    // Index of the first byte in [from, to) of data that is not `value`; `to`
    // when there is none. Compares 32 bytes at a time.
    static int FirstOther(const uint8_t* data, int from, int to, uint8_t value);

private:
    class BlockHelpers;
    // Thrown by the helped attempt at a block that holds a finding.
    struct BlockFindings {};

    uint64_t RunChecks();
    void TakeResults(const ImageChecker& attempt);

    struct Place {
        uint64_t sector;
        int byte; // -1 when the report concerns the whole sector
    };

    void Report(const char* kind, Place place, const std::string& text);
    // Compares a field with its expected bytes; one report when they differ.
    void ExpectBytes(const char* kind, uint64_t sector, const uint8_t* data, int offset,
                     const uint8_t* expected, int size, const std::string& what);
    // Checks that bytes [from, to) all hold `value`; one report when not.
    // `what` gives the name of the range, and is only called for a report.
    template <class Text>
    bool ExpectFill(const char* kind, uint64_t sector, const uint8_t* data, int from, int to,
                    uint8_t value, const Text& what) {
        const int first = FirstOther(data, from, to, value);
        if (first == to) {
            return true;
        }
        ReportFill(kind, sector, data, from, to, first, value, what());
        return false;
    }
    void ReportFill(const char* kind, uint64_t sector, const uint8_t* data, int from, int to,
                    int first, uint8_t value, const std::string& what);
    void ExpectNumber(const char* kind, uint64_t sector, int offset, uint64_t expected,
                      uint64_t found, const std::string& what);

    void CheckChunks();
    void CheckConfigSector();
    void CheckInfoSector();
    void CheckPartListList();
    void CheckPartitionLists();
    void CheckEntry(int list, int slot, const layout::Entry& entry, uint64_t listSector);
    void CheckImageBlock(const std::string& label, uint64_t start, uint64_t reported,
                         bool doubleDensity);
    void CheckDriveSlots();
    void CheckEnd();

    ImageReader& fReader;
    std::ostream& fOut;
    uint64_t fSectorsPerChunk;
    uint64_t fSectors = 0;
    uint64_t fProblems = 0;
    bool fForeign = false;
    std::map<std::string, uint64_t> fKinds; // reports per kind
    std::vector<std::string> fKindOrder;    // kinds in order of first use

    uint8_t fConfig[rules::kSectorSize];
    bool fLayoutKnown = false; // the directory could be followed
    uint64_t fListCount = 0;
    uint64_t fImageCount = 0;
    uint64_t fNextImageSector = 0; // where the next image block belongs
    bool fBlocksInside = true;     // every block so far lies inside the image
    layout::Entry fFirstListEntries[rules::kSlotsPerList];
    BlockHelpers* fHelpers = nullptr; // during a helped attempt
};

} // namespace inspect
