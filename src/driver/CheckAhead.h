// SPDX-License-Identifier: MIT
// Checks the images of the file list ahead of the check phase, on a few
// threads of its own. The check phase handles the lines one after the other,
// in list order; each image's check opens the file and reads its header,
// and so waits for the disk (and for the system) once per file. Helpers that
// check the next images meanwhile make those waits overlap: the check phase
// then only takes each result, in list order, as if it had checked the image
// itself (it does so for any image no helper has begun), so the messages,
// the images and their order stay exactly those of one thread. With the
// files in memory too, several helpers open files faster than one thread
// does, as long as each hand-over carries many of them: a helper takes a
// batch of images at a time and hands their results back together, so
// that the check phase waits (and a helper wakes it) once a batch, not once
// an image, which would cost as much as the check itself.
//
// The image phase has helpers of this kind too, for the work that readies
// each copy a few images ahead of it (AtrFile::ReadAhead): any task that the
// thread which takes its result could also do itself, in the same order.
// They start at once: with the files in memory as well, every status query
// and hint they make is time the copy's thread saves.
#pragma once

#include "core/CDBlock.h"

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <exception>
#include <functional>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#if !defined(CORVANE_SINGLE_THREAD)
#include <thread>
#endif

class CheckAhead {
public:
    // Checks one image (the file list phase's ImageOpener): the block, or
    // null with `error` set. Must be safe to call from several threads.
    using Check = std::function<RCPtr<CDBlock>(const std::string& path, std::string& error)>;

    // The helpers that a run can use: none in a build without threads, such
    // as the browser's.
    static int Helpers();

    // Any other job: the result and `error`, as a check gives them; run by
    // a helper beside whatever the thread that takes it does meanwhile.
    using Task = std::function<RCPtr<CDBlock>(std::string& error)>;

    // Readies the check of one image on the thread that adds it, for a
    // helper to run: what the result keeps may be made by that thread (see
    // AtrFile::Unchecked), the checking is left to the task.
    using Prepare = std::function<Task(const std::string& path)>;
    // The preparation that leaves all of `check` to the helper.
    static Prepare CheckingWith(Check check);

    // How the helpers learn of new jobs. Woken: they sleep until Wake wakes
    // them, a system call each time. Looking: while jobs keep coming, they
    // look for new ones every few microseconds instead, so that a caller
    // that adds a job or two at a time makes no system call for it (a
    // wake-up costs the waking thread about as much as a short job); after
    // a while without jobs they sleep until woken.
    enum class Pace { kWoken, kLooking };

    // Up to `helpers` threads, started by Start; `prepare` is for
    // Add(path), and may be empty where only tasks are added. Each helper
    // takes up to `batch` jobs at a time, in list order, and hands their
    // results back when it has done them all.
    CheckAhead(int helpers, Prepare prepare, Pace pace = Pace::kWoken, size_t batch = 1);
    // Stops the helpers; images not taken yet are dropped.
    ~CheckAhead();
    CheckAhead(const CheckAhead&) = delete;
    CheckAhead& operator=(const CheckAhead&) = delete;

    // Starts the helpers (fewer if the system refuses some).
    void Start();
    bool IsStarted() const { return fStarted; }

    // The next image of the list, to be checked ahead (once started).
    void Add(const std::string& path);
    // The next job, to be run ahead (once started).
    void Add(Task task);
    // Lets the helpers know that images have been added.
    void Wake();
    // The result of the oldest image (or task) added and not taken yet:
    // waits for the helper that checks it, or checks it here when no helper
    // has begun it. With batches, it does the next batch no helper has
    // begun while it waits.
    RCPtr<CDBlock> Take(std::string& error);

private:
    struct Job {
        Task task;
        bool done = false;
        RCPtr<CDBlock> block;
        std::string error;
        std::exception_ptr failure;
    };

    void Run();
    // Begins the next batch of jobs, does them and hands them over; called
    // and left with `hold` locked.
    void RunBatch(std::unique_lock<std::mutex>& hold);

    int fHelpers;
    Prepare fPrepare;
    Pace fPace;
    size_t fBatch;
    bool fStarted = false;
    std::mutex fLock;
    std::condition_variable fWork; // helpers wait here for jobs
    std::condition_variable fDone; // the check phase waits here for its job
    // Jobs in list order; the first fBegun of them have been begun by a
    // helper (or are done).
    std::deque<Job> fJobs;
    size_t fBegun = 0;
    bool fWaiting = false; // the check phase waits for the first job
    bool fStop = false;
    int fSleeping = 0; // helpers waiting on fWork
#if !defined(CORVANE_SINGLE_THREAD)
    std::vector<std::thread> fThreads;
#endif
};
