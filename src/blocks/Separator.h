// SPDX-License-Identifier: MIT
// Marks a partition break of the file list. Occupies no sectors and is never
// written; every break shares the one instance.
#pragma once

#include "core/CDBlock.h"

class Separator : public CDBlock {
public:
    Separator() { SetSectorCount(0); }

    static RCPtr<Separator> GetInstance();

    bool IsSeparator() override { return true; }
    void WriteData(RCPtr<ImageWriter>& writer) override;

private:
    static RCPtr<Separator> fInstance;
};
