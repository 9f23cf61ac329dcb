// SPDX-License-Identifier: MIT
// Base of everything that occupies sectors of the CD image.
//
// The sources are layered so that includes only go downward: core (reference
// counting, errors, checks) at the bottom, the image writer (output) above it,
// the blocks (this base included) above the writer, because a block writes
// itself through it, and the driver on top.
#pragma once

#include "core/RCPtr.h"

#include <cstdint>

class ImageWriter;

class CDBlock : public RefCounted {
public:
    CDBlock() : fStartSector(0), fSectorCount(0) {}

    int32_t GetStartSector() const { return fStartSector; }
    void SetStartSector(int32_t sector) { fStartSector = sector; }
    uint32_t GetSectorCount() const { return fSectorCount; }

    virtual bool IsAtrFile() { return false; }
    virtual bool IsSeparator() { return false; }

    // Writes exactly GetSectorCount() sectors at the writer's position.
    virtual void WriteData(RCPtr<ImageWriter>& writer) = 0;

    // The only way a block is written: checks that the writer stands exactly
    // at this block's start before a single byte of it is written.
    void Write(RCPtr<ImageWriter>& writer);

protected:
    void SetSectorCount(uint32_t count) { fSectorCount = count; }

private:
    int32_t fStartSector;
    uint32_t fSectorCount;
};
