// SPDX-License-Identifier: MIT
#include "core/CDBlock.h"

#include "core/ErrorObject.h"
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
