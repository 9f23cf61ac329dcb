// SPDX-License-Identifier: MIT
// LayoutFile: the layout file's text and its checked writing.
#include "driver/LayoutFile.h"

#include "blocks/AtrFile.h"
#include "blocks/PartitionEntry.h"
#include "blocks/PartitionList.h"

#include <cstdio>
#include <string>

namespace {

// The entry name for the layout file, padded with blanks to exactly ten
// characters.
std::string LayoutName(const AtrFile& atr) {
    std::string text = EntryName(atr);
    // EntryName returns at most kNameSize characters, so this resize can only pad, never cut, and
    // the Name column keeps its width.
    text.resize(PartitionEntry::kNameSize, ' ');
    return text;
}

} // namespace

// Works for slots 0 to 95 without checking them: slot 37 gives 37 / 16 = 2 and 37 % 16 = 5, so
// "3F".
std::string SlotName(int slot) {
    return {static_cast<char>('1' + slot / 16), static_cast<char>('A' + slot % 16)};
}

std::string EntryName(const AtrFile& atr) {
    uint8_t name[PartitionEntry::kNameSize];
    atr.GetShortName(name);
    std::string text;
    // A name that fills the whole array has no zero byte to end it, so the index bound has to be
    // tested before the byte is read.
    for (int i = 0; i < PartitionEntry::kNameSize && name[i] != 0; ++i) {
        text += static_cast<char>(name[i]);
    }
    return text;
}

std::string LayoutCreateError(const std::string& fileName) {
    return "unable to create partition list file " + fileName;
}

std::string LayoutWriteError(const std::string& fileName) {
    return "error writing partition list file " + fileName;
}

std::string WriteLayoutText(const PartitionListArea& partitionLists, ReplacedFile& layout,
                            bool fullPaths) {
    const std::string& fileName = layout.GetName();
    std::FILE* file = layout.Begin(true);
    if (!file) {
        std::string line = LayoutCreateError(fileName);
        if (layout.FolderAllowsNoNewFile()) {
            line += kFolderAllowsNoNewFile;
        }
        return line;
    }
    const char* const rule =
        "+----+-----+----------+--------+------------+----------------------------------\n";
    bool ok = true;
    // Keeps the first failure: once ok is false it stays false. The printing itself still goes on,
    // since each call's argument is evaluated before put looks at it.
    auto put = [&](int result) { ok = ok && result >= 0; };
    for (uint32_t i = 0; i < partitionLists.GetNumberOfLists(); ++i) {
        if (i != 0) {
            put(std::fprintf(file, "\n"));
        }
        put(std::fprintf(file, "+------------------------------------------------------------------"
                               "------------\n"));
        // Lists are numbered from 1 here but indexed from 0. The start sector is doubled for
        // display, as it is for the entries below, which also add 1: a start of 100 shows as 200
        // for a list and as 201 for an image.
        put(std::fprintf(file, "| Partition List %d (Sector %ld)\n", static_cast<int>(i + 1),
                         static_cast<long>(partitionLists.GetListStartSector(i)) * 2));
        put(std::fprintf(file, "%s", rule));
        put(std::fprintf(file, "| ID | Dns |  Sector  | Length |    Name    | Full Name\n"));
        put(std::fprintf(file, "%s", rule));
        for (int j = 0; j < PartitionList::kSlots; ++j) {
            put(std::fprintf(file, "| %s | ", SlotName(j).c_str()));
            RCPtr<AtrFile> atr = partitionLists.GetEntry(i, j);
            // An empty slot still gets its row, so every table has kSlots rows and a row's
            // position matches its slot.
            if (atr.IsNull()) {
                put(std::fprintf(file, "    |          |        |            | <empty>\n"));
                continue;
            }
            put(std::fputs(atr->IsDoubleDensity() ? " D  | " : " S  | ", file));
            put(std::fprintf(file, "%8ld | ", static_cast<long>(atr->GetStartSector()) * 2 + 1));
            put(std::fprintf(file, "%6u | ", static_cast<unsigned>(atr->GetNumberOfSectors())));
            put(std::fprintf(file, "%s | ", LayoutName(*atr).c_str()));
            put(std::fprintf(file, "%s\n", fullPaths ? atr->GetPath() : atr->GetFileName()));
        }
        put(std::fprintf(file, "%s", rule));
    }
    // A layout file that could not be written is reported but does not
    // fail the run: the image stands.
    ok = layout.End() && ok;
    // End is called before ok is tested, so it runs even after a failed print, and a failure of
    // either gives the error line.
    return ok ? "" : LayoutWriteError(fileName);
}
