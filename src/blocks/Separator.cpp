// SPDX-License-Identifier: MIT
// The partition break of the file list, a block of no sectors (Separator.h).
#include "blocks/Separator.h"

RCPtr<Separator> Separator::fInstance;

RCPtr<Separator> Separator::GetInstance() {
    if (fInstance.IsNull()) {
        fInstance = new Separator();
    }
    return fInstance;
}

void Separator::WriteData(RCPtr<ImageWriter>&) {
    // The driver writes image blocks only; a separator has nothing to write.
    assert(false);
}
