// SPDX-License-Identifier: MIT
#include "core/Check.h"

#include <cstdio>

void ReportFailedCheck(const char* text) {
    std::fprintf(stderr, "Assertion failed: %s\n", text);
    std::fflush(stderr);
}
