// SPDX-License-Identifier: MIT
// corvane-inspect: reads a CD image back without changing it. Verifies it,
// lists its partition lists, extracts single entries as ATR files.
#pragma once

#include "Commands.h"

namespace inspect {

// The whole program; returns the exit status.
int InspectMain(int argc, const char* const* argv);

} // namespace inspect
