// SPDX-License-Identifier: MIT
// The two bytes every ATR image begins with: its header's magic word 0x0296,
// low byte first. AtrFile refuses a file without them, and the file list's
// reader knows by them an image named where a list belongs.
#pragma once

#include <cstdint>

constexpr uint8_t kAtrSignature[2] = {0x96, 0x02};
