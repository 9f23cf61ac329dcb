// SPDX-License-Identifier: MIT
// ProcessRunner: running a program as a test's child process on every
// platform, capturing its status and both output streams, or letting it run
// while the test interrupts it.
#pragma once

#include "ScratchFolder.h"

#include <string>
#include <vector>

namespace testsupport {

struct RunResult {
    int status = -1;
    std::string out; // standard output
    std::string err; // standard error
    // The standard output split into lines (SplitLines).
    std::vector<std::string> Lines() const;
};

// Runs a program with the arguments, in directory cwd (the current one when
// empty), with standard input read from the file `input` (an empty one when
// `input` is empty), and captures both output streams
// and the exit status. No shell is involved: every argument reaches the
// program exactly as given (on Windows through the quoting rules that the C
// runtime undoes when it splits its command line). The status of a program
// ended by a signal is 128 plus the signal number.
RunResult RunProgram(const std::string& program, const std::vector<std::string>& args,
                     const std::string& cwd = "", const std::string& input = "");

// A program started as RunProgram starts it, that runs while the test goes
// on: for tests that interrupt a run. The destructor waits for its end.
class RunningProgram {
public:
    RunningProgram(const std::string& program, const std::vector<std::string>& args,
                   const std::string& cwd = "", const std::string& input = "");
    ~RunningProgram();
    RunningProgram(const RunningProgram&) = delete;
    RunningProgram& operator=(const RunningProgram&) = delete;

    // What a user's Ctrl-C does: SIGINT on POSIX systems; on Windows
    // Ctrl-Break, the console event that reaches a process group of its own.
    bool Interrupt();
    // Waits until its standard output holds `text` (true), or it ended or
    // a minute passed without it (false): for a test that acts at a point
    // of the run that it has reported, not after a guessed delay.
    bool WaitForOutput(const std::string& text);
#if !defined(_WIN32)
    // Sends it a signal; true when that was possible.
    bool SendSignal(int signal);
#endif
    // Interrupt, or why not: empty when it was sent. Where that cannot be
    // done for a reason of the platform (Wine runs the tests without a
    // console) `skip` is set, and the test should skip rather than fail.
    std::string InterruptOrReason(bool& skip);
    // Waits for the end and gives its status and output.
    RunResult Wait();

private:
    TempDir fCapture;
    std::string fOutFile;
    std::string fErrFile;
#if defined(_WIN32)
    void* fProcess = nullptr;
    unsigned long fId = 0;
#else
    long fPid = -1;
#endif
    bool fDone = false;
    RunResult fResult;
};

// Runs a command line through the POSIX shell, capturing both streams; for
// the few system commands (mount) that tests of POSIX-only cases need.
RunResult RunCommand(const std::string& commandLine, const std::string& cwd = "");
std::string ShellQuote(const std::string& arg);
// The command line that makes a Windows program's C runtime see exactly
// these arguments (backslashes doubled only before a quote).
std::string WindowsCommandLine(const std::vector<std::string>& args);

} // namespace testsupport
