// SPDX-License-Identifier: MIT
// Base of everything that occupies sectors of the CD image.
//
// The block interface is one of the core objects, beside reference counting
// and the errors. It names the image writer only by a forward declaration, so
// no core header includes the output layer: the writer's header is needed
// only by the position check in CDBlock.cpp and by the blocks that write
// through it.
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
