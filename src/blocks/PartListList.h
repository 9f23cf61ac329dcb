// SPDX-License-Identifier: MIT
// Directory block that records where every partition list starts: one
// 3-byte sector number per list, 170 per sector (bytes 0..509), 0xFF
// everywhere else.
#pragma once

#include "core/CDBlock.h"

#include <cstddef>
#include <cstdint>
#include <vector>

class PartListList : public CDBlock {
public:
    static constexpr uint32_t kEntriesPerSector = 170;

    // Where the 3-byte start sector of partition list `list` lies, from the
    // block's first byte.
    static size_t EntryOffset(uint32_t list);

    explicit PartListList(uint32_t numberOfPartitionLists);

    void SetPartitionListSector(uint32_t list, int32_t sector);
    void WriteData(RCPtr<ImageWriter>& writer) override;

private:
    uint32_t fNumberOfPartitionLists;
    uint32_t fNumberOfSectors;
    std::vector<uint8_t> fBuffer;
};
