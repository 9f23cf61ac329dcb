// SPDX-License-Identifier: MIT
// The one place where numbers are laid out in the image's byte order:
// every multi-byte field is little-endian, low byte first.
#pragma once

#include <cstddef>
#include <cstdint>

// Stores the low `size` bytes of value at dest, low byte first.
inline void PlaceIntegerLE(uint8_t* dest, size_t size, uint64_t value) {
    for (size_t i = 0; i < size; ++i) {
        dest[i] = static_cast<uint8_t>(value >> (8 * i));
    }
}

// Reads `size` bytes at src, low byte first.
inline uint64_t PickIntegerLE(const uint8_t* src, size_t size) {
    uint64_t value = 0;
    for (size_t i = size; i-- > 0;) {
        value = (value << 8) | src[i];
    }
    return value;
}
