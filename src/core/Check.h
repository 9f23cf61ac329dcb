// SPDX-License-Identifier: MIT
// Internal checks. They stay live in every build: a broken invariant must
// stop the tool rather than let it write a broken image.
#pragma once

#ifdef NDEBUG
#error "corvane is always built with assertions enabled"
#endif

#include <cassert>

// Writes "Assertion failed: <text>" to standard error and flushes it.
void ReportFailedCheck(const char* text);

// A reported check: the text goes to standard error, then the program stops
// through the standard assertion. The caller's follow-up code after it only
// runs where assertions are disabled.
#define CORVANE_CHECK_FAILED(text) (ReportFailedCheck(text), assert(false))
