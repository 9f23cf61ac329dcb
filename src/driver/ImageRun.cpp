// SPDX-License-Identifier: MIT
// ImageRun: the image phase, plan to finished image (see ImageRun.h).
#include "driver/ImageRun.h"

#include "blocks/AtrFile.h"
#include "core/ErrorObject.h"
#include "driver/Console.h"
#include "driver/OutputSet.h"

#include <string>

namespace {

// How many blocks beyond the one being written are read ahead.
constexpr size_t kReadAheadImages = 4;

} // namespace

int BuildImage(std::vector<RCPtr<CDBlock>>& atrlist, int num_lists, const Settings& settings,
               const std::vector<FileIdentity>& otherInputs,
               const std::vector<ListedName>& missingNames) {
    ImagePlan plan = PlanImage(atrlist, num_lists, settings);
    PrintPlan(plan, settings.verbose);
    if (!plan.error.empty()) {
        return 1;
    }
    // Every output is open (a missing one as an empty placeholder) and
    // checked from here on; whatever fails before the image is in place
    // removes the placeholders again with the output set.
    OutputSet outputs(settings, plan.fileNames, RunInputs(atrlist, otherInputs, missingNames));
    const bool opened = outputs.Open();
    if (!opened && outputs.CreateError().empty()) {
        return 1;
    }
    PrintLine("creating image");
    if (!opened) {
        // Where it always showed: as the first write's failure.
        PrintLine(outputs.CreateError());
        return 1;
    }
    RCPtr<ImageWriter> iwr = outputs.MakeWriter();
    try {
        if (!WriteImage(plan, iwr, false)) {
            return 1;
        }
    } catch (ErrorObject& error) {
        PrintLine(error.GetMessage());
        return 1;
    }
    // The layout file's text is written beside its name before anything is
    // put in place, so that the image and its layout file change together:
    // a signal until here leaves both as they were.
    outputs.WriteLayout(*plan.partitionLists);
    return outputs.PutInPlace(iwr) ? 0 : 1;
}

bool WriteImage(const ImagePlan& plan, RCPtr<ImageWriter>& iwr, bool putInPlace) {
    assert(plan.error.empty());
    const int32_t dataAndFill = plan.dataSectors + plan.fillSectors;
    iwr->SetPlannedSectors(plan.totalSectors);
    size_t readAhead = 0; // the next block to be read ahead
    for (size_t i = 0; i < plan.blocks.size(); ++i) {
        const PlannedBlock& planned = plan.blocks[i];
        // While one image is copied, the system reads the next ones in.
        for (; readAhead < plan.blocks.size() && readAhead <= i + kReadAheadImages; ++readAhead) {
            if (plan.blocks[readAhead].block->IsAtrFile()) {
                RCPtr<AtrFile>::DownCast(plan.blocks[readAhead].block)->ReadAhead(*iwr);
            }
        }
        // Write itself stops at a block that the writer does not stand at.
        planned.block->Write(iwr);
        if (planned.progressAfter) {
            PrintProgress(iwr->GetCurrentSector(), dataAndFill);
        }
    }
    for (int32_t k = 0; k < plan.fillSectors; ++k) {
        iwr->WriteSector(nullptr);
    }
    uint8_t zeroSector[ImageWriter::kSectorSize] = {};
    for (int32_t k = 0; k < kTrailerSectors; ++k) {
        iwr->WriteSector(zeroSector);
    }
    // An image that does not end where planned is never put in place.
    if (iwr->GetCurrentSector() != plan.totalSectors) {
        PrintEndMismatch(iwr->GetCurrentSector(), plan.totalSectors, iwr->IsAtSectorStart());
        return false;
    }
    assert(iwr->IsAtSectorStart());
    // Only a checked close proves that the last bytes reached the disk; then
    // the image replaces what was under its name.
    if (putInPlace) {
        iwr->Close();
    } else {
        iwr->End();
    }
    return true;
}
