// SPDX-License-Identifier: MIT
// A block of bytes on the heap that starts on a page boundary: the kernel
// copies file data into and out of such a block several times faster than
// into one that starts elsewhere. Its bytes are not zero-filled.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

class AlignedBlock {
public:
    static constexpr size_t kPageSize = 4096;

    AlignedBlock() = default;
    explicit AlignedBlock(size_t size) { Allocate(size); }

    // Replaces the block with one of `size` bytes.
    void Allocate(size_t size) {
        fStorage.reset(new uint8_t[size + kPageSize]);
        const auto address = reinterpret_cast<uintptr_t>(fStorage.get());
        fBytes = fStorage.get() + (kPageSize - address % kPageSize) % kPageSize;
        fSize = size;
    }

    uint8_t* Get() const { return fBytes; }
    size_t Size() const { return fSize; }
    bool IsAllocated() const { return fBytes != nullptr; }

private:
    std::unique_ptr<uint8_t[]> fStorage;
    uint8_t* fBytes = nullptr;
    size_t fSize = 0;
};
