// SPDX-License-Identifier: MIT
// CheckAhead: the helpers that check the next images ahead (CheckAhead.h).
#include "driver/CheckAhead.h"

#include "core/ReplacedFile.h"

#include <algorithm>
#include <system_error>
#include <utility>

#if !defined(CORVANE_SINGLE_THREAD)
#include <chrono>

namespace {
// Enough to keep a disk's queue busy; more only adds threads that wait.
constexpr int kMaxHelpers = 8;
// A looking helper's pause between two looks for jobs, and how many looks
// without one it makes before it sleeps until woken (a few milliseconds:
// longer than any pause between the image phase's jobs with the files in
// memory, far shorter than a run).
constexpr auto kLookPause = std::chrono::microseconds(20);
constexpr int kLooksBeforeSleep = 64;
} // namespace
#endif

int CheckAhead::Helpers() {
#if defined(CORVANE_SINGLE_THREAD)
    return 0;
#else
    const int cores = static_cast<int>(std::thread::hardware_concurrency());
    return std::max(0, std::min(kMaxHelpers, cores - 1));
#endif
}

CheckAhead::CheckAhead(int helpers, Check check, Pace pace)
    : fHelpers(helpers), fCheck(std::move(check)), fPace(pace) {}

void CheckAhead::Start() {
    fStarted = true;
#if !defined(CORVANE_SINGLE_THREAD)
    // The helpers never take SIGINT, SIGTERM or SIGHUP: a thread starts
    // with the signals of the one that starts it held, and these are held
    // here while they start. Were a helper to take one, its handler could
    // run while the main thread, holding them itself, has created an output
    // and not yet registered it for removal.
    const ReplacedFile::HeldSignals heldByTheHelpers;
    for (int i = 0; i < fHelpers; ++i) {
        // A thread that cannot be started leaves its share to the others.
        try {
            fThreads.emplace_back([this] { Run(); });
        } catch (std::system_error&) {
            break;
        }
    }
#else
    (void)fHelpers; // always 0 here: there are no threads to start
    (void)fPace;
#endif
}

CheckAhead::~CheckAhead() {
    {
        std::lock_guard<std::mutex> hold(fLock);
        fStop = true;
    }
    fWork.notify_all();
#if !defined(CORVANE_SINGLE_THREAD)
    for (std::thread& thread : fThreads) {
        thread.join();
    }
#endif
}

void CheckAhead::Add(const std::string& path) {
    Add([this, path](std::string& error) { return fCheck(path, error); });
}

void CheckAhead::Add(Task task) {
    assert(fStarted);
    std::lock_guard<std::mutex> hold(fLock);
    fJobs.emplace_back();
    fJobs.back().task = std::move(task);
}

void CheckAhead::Wake() {
    {
        std::lock_guard<std::mutex> hold(fLock);
        if (fSleeping == 0) {
            return; // the helpers that look find the jobs themselves
        }
    }
    fWork.notify_all();
}

RCPtr<CDBlock> CheckAhead::Take(std::string& error) {
    std::unique_lock<std::mutex> hold(fLock);
    assert(!fJobs.empty());
    if (fBegun == 0) {
        // No helper has begun it: checked here, as without helpers.
        const Task task = std::move(fJobs.front().task);
        fJobs.pop_front();
        hold.unlock();
        return task(error);
    }
    fWaiting = true;
    fDone.wait(hold, [this] { return fJobs.front().done; });
    fWaiting = false;
    Job job = std::move(fJobs.front());
    fJobs.pop_front();
    --fBegun;
    hold.unlock();
    if (job.failure) {
        std::rethrow_exception(job.failure);
    }
    error = std::move(job.error);
    return job.block;
}

void CheckAhead::Run() {
    std::unique_lock<std::mutex> hold(fLock);
    const auto ready = [this] { return fStop || fBegun < fJobs.size(); };
    for (;;) {
#if !defined(CORVANE_SINGLE_THREAD)
        // A looking helper looks a while before it sleeps.
        for (int looks = 0; !ready() && fPace == Pace::kLooking && looks < kLooksBeforeSleep;
             ++looks) {
            hold.unlock();
            std::this_thread::sleep_for(kLookPause);
            hold.lock();
        }
#endif
        if (!ready()) {
            ++fSleeping;
            fWork.wait(hold, ready);
            --fSleeping;
        }
        if (fStop) {
            return;
        }
        // The job stays where it is while it is checked: the check phase
        // takes it only when it is done, and adding to a deque moves none.
        Job& job = fJobs[fBegun++];
        hold.unlock();
        RCPtr<CDBlock> block;
        std::string error;
        std::exception_ptr failure;
        try {
            block = job.task(error);
        } catch (...) {
            failure = std::current_exception();
        }
        hold.lock();
        // The reference counts are the check phase's from here on: this
        // thread lets go of the block before the lock does.
        job.block = block;
        block.Reset();
        job.error = std::move(error);
        job.failure = failure;
        job.done = true;
        if (fWaiting) {
            fDone.notify_one();
        }
    }
}
