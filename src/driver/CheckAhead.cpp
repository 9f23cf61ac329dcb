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

namespace {
// The most jobs a helper takes at a time.
constexpr size_t kMaxBatch = 64;
} // namespace

int CheckAhead::Helpers() {
#if defined(CORVANE_SINGLE_THREAD)
    return 0;
#else
    const int cores = static_cast<int>(std::thread::hardware_concurrency());
    return std::max(0, std::min(kMaxHelpers, cores - 1));
#endif
}

CheckAhead::Prepare CheckAhead::CheckingWith(Check check) {
    return [check](const std::string& path) -> Task {
        return [check, path](std::string& error) { return check(path, error); };
    };
}

CheckAhead::CheckAhead(int helpers, Prepare prepare, Pace pace, size_t batch)
    : fHelpers(helpers), fPrepare(std::move(prepare)), fPace(pace),
      fBatch(std::min(kMaxBatch, std::max<size_t>(1, batch))) {}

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
    assert(fPrepare);
    Add(fPrepare(path));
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
    // While a helper checks the oldest, the jobs that no helper has begun
    // yet are done here, a batch at a time (where the helpers take batches):
    // one helper and this thread check twice as fast as one, and the
    // results are still taken in order.
    while (fBatch > 1 && !fJobs.front().done && fBegun < fJobs.size()) {
        RunBatch(hold);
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
        RunBatch(hold);
    }
}

void CheckAhead::RunBatch(std::unique_lock<std::mutex>& hold) {
    // The jobs stay where they are while they are checked: the check
    // phase takes each only when it is done, and adding to a deque
    // moves none. Until then they are this thread's alone.
    const size_t taken = std::min(fBatch, fJobs.size() - fBegun);
    Job* batch[kMaxBatch];
    for (size_t i = 0; i < taken; ++i) {
        batch[i] = &fJobs[fBegun++];
    }
    hold.unlock();
    for (size_t i = 0; i < taken; ++i) {
        Job& job = *batch[i];
        try {
            job.block = job.task(job.error);
        } catch (...) {
            job.failure = std::current_exception();
        }
        // What the task holds goes with this thread's turn.
        job.task = Task();
    }
    // The reference counts are the check phase's from here on, once
    // the lock hands the jobs over.
    hold.lock();
    for (size_t i = 0; i < taken; ++i) {
        batch[i]->done = true;
    }
    if (fWaiting) {
        fDone.notify_one();
    }
}
