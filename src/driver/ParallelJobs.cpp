// SPDX-License-Identifier: MIT
#include "driver/ParallelJobs.h"

#include <algorithm>
#include <atomic>
#include <exception>
#include <mutex>
#include <system_error>
#include <vector>

#if !defined(CORVANE_SINGLE_THREAD)
#include <thread>
#endif

namespace {
// Enough to keep a disk's queue busy; more only adds threads that wait.
constexpr int kMaxCheckThreads = 8;
} // namespace

int CheckThreads() {
#if defined(CORVANE_SINGLE_THREAD)
    return 1;
#else
    // hardware_concurrency may return 0 when the count is unknown; the outer max turns that into
    // 1, while 16 cores are capped at 8.
    unsigned cores = std::thread::hardware_concurrency();
    return std::max(1, std::min(kMaxCheckThreads, static_cast<int>(cores)));
#endif
}

void RunJobs(size_t count, int threads, const std::function<void(size_t)>& job) {
    std::atomic<size_t> next(0);
    std::mutex failureLock;
    std::exception_ptr failure;
    auto work = [&] {
        // fetch_add gives each index to exactly one thread, so a slow job holds up only its own
        // thread.
        for (size_t i; (i = next.fetch_add(1)) < count;) {
            try {
                job(i);
            } catch (...) {
                // Caught inside the loop, so the remaining jobs still run and no exception escapes
                // a helper, which would terminate the program. Only the first one caught is kept.
                std::lock_guard<std::mutex> hold(failureLock);
                if (!failure) {
                    failure = std::current_exception();
                }
            }
        }
    };
#if defined(CORVANE_SINGLE_THREAD)
    (void)threads;
#else
    std::vector<std::thread> helpers;
    // The caller counts as one: 3 jobs and 8 threads start two helpers.
    size_t wanted = std::min(count, static_cast<size_t>(std::max(threads, 1)));
    for (size_t t = 1; t < wanted; ++t) {
        // A thread that cannot be started leaves its share to the others.
        try {
            helpers.emplace_back(work);
        } catch (std::system_error&) {
            break;
        }
    }
#endif
    work();
#if !defined(CORVANE_SINGLE_THREAD)
    // The helpers use this function's locals by reference, so they must end before it returns;
    // after the joins, failure needs no lock.
    for (std::thread& helper : helpers) {
        helper.join();
    }
#endif
    if (failure) {
        std::rethrow_exception(failure);
    }
}
