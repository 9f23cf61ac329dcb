// SPDX-License-Identifier: MIT
// ImageRun: the image phase, plan to finished image (see ImageRun.h).
#include "driver/ImageRun.h"

#include "blocks/AtrFile.h"
#include "core/ErrorObject.h"
#include "driver/CheckAhead.h"
#include "driver/Console.h"
#include "driver/OutputSet.h"

#include <algorithm>
#include <memory>
#include <string>

namespace {

// How many blocks beyond the one being written are read ahead. Each image
// is readied no earlier than this many blocks before its copy: its name is
// checked close before the copy, so that a file put under the name after
// the images before it were copied is the one copied.
constexpr size_t kReadAheadImages = 4;
// The helpers that ready the copies. The work is a status query and a hint
// per image (the check phase has read every header already), which one
// thread keeps ahead of any copy; a second only adds looks for jobs.
constexpr int kReadAheadHelpers = 1;

// Readies the copies of the blocks from `next` up to `last` (AtrFile's
// ReadAhead): on the helpers when there are any, else here, in order; the
// next block to ready.
size_t ReadyCopies(const ImagePlan& plan, size_t next, size_t last, const ImageWriter& iwr,
                   CheckAhead* helpers) {
    for (; next < plan.blocks.size() && next <= last; ++next) {
        if (!plan.blocks[next].block->IsAtrFile()) {
            continue;
        }
        AtrFile* atr = RCPtr<AtrFile>::DownCast(plan.blocks[next].block).Get();
        if (!helpers) {
            atr->ReadAhead(&iwr);
            continue;
        }
        // No reference count is touched off this thread: the plan holds
        // the block until the helpers are stopped.
        helpers->Add([atr](std::string&) {
            atr->ReadAhead(nullptr);
            return RCPtr<CDBlock>();
        });
    }
    if (helpers) {
        helpers->Wake();
    }
    return next;
}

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
    // With a helper, the name checks and the hints run on it, and this
    // thread only copies: each block's job is added when the copy that many
    // blocks before it begins, as without a helper, and the helper looks
    // for it (a wake-up for every block would cost this thread a system
    // call each). Without, as in a build without threads, each is made here
    // at that point.
    std::unique_ptr<CheckAhead> helpers;
    const int helperCount = std::min(kReadAheadHelpers, CheckAhead::Helpers());
    if (helperCount > 0) {
        helpers.reset(
            new CheckAhead(helperCount, CheckAhead::Prepare(), CheckAhead::Pace::kLooking));
        helpers->Start();
    }
    size_t readAhead = 0; // the next block to be read ahead
    for (size_t i = 0; i < plan.blocks.size(); ++i) {
        const PlannedBlock& planned = plan.blocks[i];
        // While one image is copied, the system reads the next ones in.
        readAhead = ReadyCopies(plan, readAhead, i + kReadAheadImages, *iwr, helpers.get());
        if (helpers && planned.block->IsAtrFile()) {
            std::string none;
            helpers->Take(none); // readied: its copy may begin
        }
        // Write itself stops at a block that the writer does not stand at.
        planned.block->Write(iwr);
        if (planned.progressAfter) {
            PrintProgress(iwr->GetCurrentSector(), dataAndFill);
        }
    }
    // Every job is taken: the helper ends here, before the close that may
    // put the image in place with the signals held, which a thread of the
    // run that does not hold them would otherwise receive.
    helpers.reset();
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
