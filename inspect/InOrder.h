// SPDX-License-Identifier: MIT
// Jobs run on a few helper threads, their results handed back in the order
// the jobs were added: work on the files of a list (opening and judging
// them, comparing their sectors with the image's) that waits for the disk
// or the system once per file overlaps, while what is printed of it stays
// exactly what one thread prints, in its order. A job that throws hands on
// its exception in its place. Without helpers (none asked for, none could
// be started, or a build without threads), each job runs in the thread
// that takes its result, when it takes it, as if there were no queue.
#pragma once

#include <cstddef>
#include <deque>
#include <exception>
#include <functional>
#include <system_error>
#include <utility>
#include <vector>

#if !defined(CORVANE_SINGLE_THREAD)
#include <condition_variable>
#include <mutex>
#include <thread>
#endif

namespace inspect {

// The helper threads a piece of the inspector's work uses: as many as the
// processor has cores to spare, at most three (more only contend for the
// same memory and disk); none in a build without threads.
inline int HelperThreads() {
#if defined(CORVANE_SINGLE_THREAD)
    return 0;
#else
    const int cores = static_cast<int>(std::thread::hardware_concurrency());
    return cores <= 1 ? 0 : cores - 1 < 3 ? cores - 1 : 3;
#endif
}

template <class Result> class InOrder {
public:
    using Job = std::function<Result()>;

    // Up to `helpers` threads; `window` jobs at most are added and not
    // taken at a time (Add takes the oldest result first when there are
    // more: see Add).
    InOrder(int helpers, size_t window) : fWindow(window) {
#if !defined(CORVANE_SINGLE_THREAD)
        for (int i = 0; i < helpers; ++i) {
            // A thread that cannot be started leaves its share to the others.
            try {
                fThreads.emplace_back([this] { Run(); });
            } catch (const std::system_error&) {
                break;
            }
        }
#else
        (void)helpers;
#endif
    }
    ~InOrder() {
#if !defined(CORVANE_SINGLE_THREAD)
        {
            std::lock_guard<std::mutex> hold(fLock);
            fStop = true;
        }
        fWork.notify_all();
        for (std::thread& thread : fThreads) {
            thread.join();
        }
#endif
    }
    InOrder(const InOrder&) = delete;
    InOrder& operator=(const InOrder&) = delete;

    bool HasHelpers() const {
#if !defined(CORVANE_SINGLE_THREAD)
        return !fThreads.empty();
#else
        return false;
#endif
    }
    bool Empty() const {
        return fCount == 0;
    }
    // Whether `window` jobs wait to be taken: the caller takes one first.
    bool Full() const {
        return fCount >= fWindow;
    }

    void Add(Job job) {
#if !defined(CORVANE_SINGLE_THREAD)
        if (HasHelpers()) {
            {
                std::lock_guard<std::mutex> hold(fLock);
                fEntries.emplace_back();
                fEntries.back().job = std::move(job);
            }
            ++fCount;
            fWork.notify_one();
            return;
        }
#endif
        fLocal.push_back(std::move(job));
        ++fCount;
    }

    // The result of the oldest job not taken yet; rethrows its exception.
    Result Take() {
        --fCount;
#if !defined(CORVANE_SINGLE_THREAD)
        if (HasHelpers()) {
            std::unique_lock<std::mutex> hold(fLock);
            fDone.wait(hold, [this] { return fEntries.front().done; });
            Entry entry = std::move(fEntries.front());
            fEntries.pop_front();
            --fBegun;
            hold.unlock();
            if (entry.failure) {
                std::rethrow_exception(entry.failure);
            }
            return std::move(entry.result);
        }
#endif
        Job job = std::move(fLocal.front());
        fLocal.pop_front();
        return job();
    }

private:
    size_t fWindow;
    size_t fCount = 0; // added, not taken
    std::deque<Job> fLocal;
#if !defined(CORVANE_SINGLE_THREAD)
    struct Entry {
        Job job;
        bool done = false;
        Result result{};
        std::exception_ptr failure;
    };

    void Run() {
        std::unique_lock<std::mutex> hold(fLock);
        for (;;) {
            fWork.wait(hold, [this] { return fStop || fBegun < fEntries.size(); });
            if (fStop) {
                return;
            }
            // It stays where it is until taken, and it is taken only when
            // done: adding to a deque moves none of its elements.
            Entry& entry = fEntries[fBegun++];
            hold.unlock();
            Result result{};
            std::exception_ptr failure;
            try {
                result = entry.job();
            } catch (...) {
                failure = std::current_exception();
            }
            hold.lock();
            entry.result = std::move(result);
            entry.failure = failure;
            entry.job = Job(); // what it holds goes with this thread's turn
            entry.done = true;
            fDone.notify_one();
        }
    }

    std::mutex fLock;
    std::condition_variable fWork; // helpers wait here for jobs
    std::condition_variable fDone; // the taker waits here for the oldest
    std::deque<Entry> fEntries;    // added and not taken, in order
    size_t fBegun = 0;             // the first fBegun of them are begun
    bool fStop = false;
    std::vector<std::thread> fThreads;
#endif
};

} // namespace inspect
