// SPDX-License-Identifier: MIT
// corvane-inspect: reads a CD image back without changing it. Verifies it,
// lists its partition lists, extracts single entries as ATR files.
#pragma once

namespace inspect {

constexpr int kStatusOk = 0;
constexpr int kStatusFailed = 1; // a check failed, or the image lacks what was asked for
constexpr int kStatusUsage = 2;  // bad command line, or a file that cannot be read or written

// The whole program; returns the exit status.
int InspectMain(int argc, const char* const* argv);

} // namespace inspect
