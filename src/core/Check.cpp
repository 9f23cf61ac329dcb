// SPDX-License-Identifier: MIT
// Reporting a failed internal check (Check.h).
#include "core/Check.h"

#include <cstdio>

void ReportFailedCheck(const char* text) {
    std::fprintf(stderr, "Assertion failed: %s\n", text);
    std::fflush(stderr);
}
