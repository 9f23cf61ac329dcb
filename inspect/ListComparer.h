// SPDX-License-Identifier: MIT
// Checks that a CD image holds exactly the images of a file list: every
// image corvane takes from the list in its partition list and slot, with its
// name, density, length and start sector, every Atari sector's bytes equal
// to the ATR file's, and the sectors that fill a short image up to 720 all
// 0xFF. The format stores no checksum of the data, so this is the only way
// to see that the data are the user's.
//
// The list is read by corvane's own file list reader, and its images are
// judged and grouped by the rules corvane applies (FormatRules.h). Every ATR
// file is read once, front to back, in large blocks; memory does not grow
// with the size of the image.
#pragma once

#include "AtrSource.h"
#include "ImageLayout.h"
#include "ImageReader.h"

#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

namespace inspect {

class ListComparer {
public:
    // Findings go to `out`; the line that says the list is read from the
    // terminal goes to `err`.
    ListComparer(const std::string& listName, ImageReader& reader, std::ostream& out,
                 std::ostream& err);

    // Reads the list and prints a line for each image corvane leaves out.
    // Throws ImageReadError when the list cannot be opened or read.
    void ReadList();
    // Compares and prints one line per entry that differs, is missing or is
    // extra, then a summary line that also counts `problems`, the image's
    // violations of the format found before; returns the number of all of
    // them. Throws ImageReadError when a file cannot be read. When the
    // image's directory cannot be followed (it then has problems), no entry
    // is compared.
    uint64_t Run(uint64_t problems);

private:
    // An image the list names, with the place corvane gives it.
    struct Expected {
        AtrSource source;
        int list;
        int slot;
        uint64_t startSector;
    };

    // What an image's data are compared through: a reader and buffers of
    // one thread's own.
    struct DataScratch {
        ImageReader* reader;
        std::vector<uint8_t> imageBlock;
        std::vector<uint8_t> atrBlock; // the ATR's sectors being compared
    };
    // One slot's outcome, printed in slot order once its data are compared.
    struct Outcome;

    void CompareEntries();
    // The findings about an entry's fields; false when it is missing.
    bool CompareFields(const Expected& expected, const layout::Entry& found, Outcome& outcome);
    void Conclude(Outcome& outcome);
    // Compares the ATR's sectors with the block at `startSector`; the finding
    // when they differ, else empty.
    static std::string CompareData(AtrSource& source, uint64_t startSector, DataScratch& scratch);
    void Finding(int list, int slot, const std::string& path, const std::string& text);

    std::string fListName;
    ImageReader& fReader;
    std::ostream& fOut;
    std::ostream& fErr;
    int fHelpers; // threads for the list's files (InOrder)
    std::vector<Expected> fExpected;
    int fExpectedLists = 0;
    int fImageLists = 0;
    uint64_t fDiffering = 0;
    uint64_t fMissing = 0;
    uint64_t fExtra = 0;
    uint64_t fOther = 0;
    uint64_t fLeftOut = 0; // lines of the list corvane leaves out
};

// `corvane-inspect compare FILELIST IMAGE` on an open image: the whole check
// of verify (with chunk files of `sectorsPerChunk` sectors), then the
// comparison; 0 when the image is sound and matches the list, 1 when it does
// not. Writes to `out` and `err` as ListComparer does, and throws
// ImageReadError as it does.
int Compare(ImageReader& reader, const std::string& listName, uint64_t sectorsPerChunk,
            std::ostream& out, std::ostream& err);

} // namespace inspect
