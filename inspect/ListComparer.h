// SPDX-License-Identifier: MIT
// Checks that a CD image holds exactly the images of a file list: every
// image corvane takes from the list in its partition list and slot, with its
// name, density, length and start sector, and every Atari sector's bytes
// equal to the ATR file's. The format stores no checksum of the data, so this
// is the only way to see that the data are the user's.
//
// The list is read by corvane's own file list reader, and its images are
// judged and grouped by the rules corvane applies. The image and every ATR
// file are read once, front to back, in large blocks; memory does not grow
// with the size of the image.
#pragma once

#include "AtrSource.h"
#include "ImageLayout.h"
#include "ImageReader.h"

#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

class ListComparer {
public:
    ListComparer(const std::string& listName, ImageReader& reader, std::ostream& out);

    // Compares and prints one line per entry that differs, is missing or is
    // extra, then a summary line; returns the number of such findings.
    // Throws ImageReadError when the list or a file cannot be read, and
    // layout::LayoutError when the image's directory cannot be followed.
    uint64_t Run();

private:
    // An image the list names, with the place corvane gives it.
    struct Expected {
        AtrSource source;
        int list;
        int slot;
        uint64_t startSector;
    };

    void ReadList();
    void CompareEntry(const Expected& expected, const layout::Entry& found);
    // Compares the ATR's sectors with the block at `startSector`; appends a
    // finding to `findings` when they differ.
    void CompareData(const AtrSource& source, uint64_t startSector,
                     std::vector<std::string>& findings);
    void Finding(int list, int slot, const std::string& path, const std::string& text);

    std::string fListName;
    ImageReader& fReader;
    std::ostream& fOut;
    std::vector<Expected> fExpected;
    int fExpectedLists = 0;
    int fImageLists = 0;
    uint64_t fDiffering = 0;
    uint64_t fMissing = 0;
    uint64_t fExtra = 0;
    uint64_t fOther = 0;
    std::vector<uint8_t> fImageBlock;
    std::vector<uint8_t> fAtrBlock;
};

namespace inspect {
// `corvane-inspect compare FILELIST IMAGE` on an open image: 0 when the image
// matches the list, 1 when it does not. Throws as ListComparer::Run does.
int Compare(ImageReader& reader, const std::string& listName, std::ostream& out);
} // namespace inspect
