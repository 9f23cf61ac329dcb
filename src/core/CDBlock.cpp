// SPDX-License-Identifier: MIT
// The position check before every block is written (CDBlock.h).
#include "core/CDBlock.h"

#include "core/ErrorObject.h"
// The only include of the tree that reads upward (core -> output): the
// position check asks the writer where it stands.
#include "output/ImageWriter.h"

void CDBlock::Write(RCPtr<ImageWriter>& writer) {
    if (!writer->IsAtSectorStart()) {
        CORVANE_CHECK_FAILED("image writer not at sector start");
        throw ErrorObject("internal error: image writer not at sector start");
    }
    if (writer->GetCurrentSector() != GetStartSector()) {
        CORVANE_CHECK_FAILED("image writer not at correct sector position");
        throw ErrorObject("internal error: image writer not at correct sector position");
    }
    WriteData(writer);
}
