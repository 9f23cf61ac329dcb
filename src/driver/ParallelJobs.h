// SPDX-License-Identifier: MIT
// A small pool for the check phase: opening and reading the headers of many
// image files one after another waits for the disk once per file, and with
// a few of them in flight the waits overlap. Each job writes only its own
// result; the caller reads the results, in order, after RunJobs returns.
#pragma once

#include <cstddef>
#include <functional>

// The threads RunJobs uses (1 in a build without threads, such as the
// browser's, where every job runs on the calling thread).
int CheckThreads();

// Runs job(0) to job(count - 1) on up to `threads` threads (the caller's
// among them) and returns when every one has finished. An exception that a
// job throws is thrown here, after the others have finished.
void RunJobs(size_t count, int threads, const std::function<void(size_t)>& job);
