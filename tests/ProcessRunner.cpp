// SPDX-License-Identifier: MIT
// ProcessRunner: child processes of the tests (ProcessRunner.h).
#include "ProcessRunner.h"

#include "TestSupport.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>

#if defined(_WIN32)
#include <windows.h>
#else
#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

namespace testsupport {

// Runs child programs for the tests and collects their status and output. RunCommand goes through
// a shell to RunProgram, which starts a RunningProgram and waits for it at once; a test that must
// act while the child runs holds a RunningProgram itself. The child writes into capture files
// rather than pipes, so it cannot block on unread output and WaitForOutput can read it early. The
// process handle or id marks a child not yet waited for: Wait clears it, and signals are refused
// from then on.
std::vector<std::string> RunResult::Lines() const {
    return SplitLines(out);
}

// Inside single quotes the shell takes everything literally except the quote itself, which has to
// close the string, stand escaped and open it again: it's becomes 'it'\''s'. An empty argument
// becomes '' and so stays an argument.
std::string ShellQuote(const std::string& arg) {
    std::string quoted = "'";
    for (char c : arg) {
        if (c == '\'') {
            quoted += "'\\''";
        } else {
            quoted += c;
        }
    }
    return quoted + "'";
}

RunResult RunCommand(const std::string& commandLine, const std::string& cwd) {
#if defined(_WIN32)
    // As a shell would answer for a command it cannot find: callers test
    // for the tools they need and skip where there are none.
    RunResult none;
    none.status = 127;
    none.err = "no POSIX shell on Windows for: " + commandLine + " in " + cwd + "\n";
    return none;
#else
    std::string command = commandLine;
    if (!cwd.empty()) {
        command = "cd " + ShellQuote(cwd) + " && " + command;
    }
    // The shell needs its full path, because execv does not search PATH.
    return RunProgram("/bin/sh", {"-c", command});
#endif
}

std::string WindowsCommandLine(const std::vector<std::string>& args) {
    std::string line;
    for (const std::string& arg : args) {
        if (!line.empty()) {
            line += ' ';
        }
        // An empty argument must be quoted too, or it would vanish between the spaces.
        if (!arg.empty() && arg.find_first_of(" \t\n\v\"") == std::string::npos) {
            line += arg;
            continue;
        }
        line += '"';
        // Backslashes are held back until the next character shows whether they stand before a
        // quote. For a\"b one is held, so three and the quote are written, which the child reads
        // back as one backslash and a quote.
        size_t backslashes = 0;
        for (char c : arg) {
            if (c == '\\') {
                ++backslashes;
                continue;
            }
            // Backslashes count double only in front of a quote.
            line.append(c == '"' ? 2 * backslashes + 1 : backslashes, '\\');
            backslashes = 0;
            line += c;
        }
        line.append(2 * backslashes, '\\'); // before the closing quote
        line += '"';
    }
    return line;
}

#if defined(_WIN32)
namespace {

std::wstring Wide(const std::string& text) {
    if (text.empty()) {
        return std::wstring();
    }
    // The first call only measures. With the length passed explicitly, no terminating null is
    // counted or written.
    int n = MultiByteToWideChar(CP_UTF8, 0, text.data(), int(text.size()), nullptr, 0);
    std::wstring wide(size_t(n), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, text.data(), int(text.size()), &wide[0], n);
    return wide;
}

// A handle the child inherits, writing to path or reading from NUL.
HANDLE InheritableFile(const std::string& path, bool write) {
    // TRUE makes the handle inheritable, which the child needs besides the inherit flag given to
    // CreateProcessW.
    SECURITY_ATTRIBUTES inherit = {sizeof inherit, nullptr, TRUE};
    return CreateFileW(Wide(path).c_str(), write ? GENERIC_WRITE : GENERIC_READ,
                       FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit,
                       write ? CREATE_ALWAYS : OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
}

} // namespace
#endif

RunningProgram::RunningProgram(const std::string& program, const std::vector<std::string>& args,
                               const std::string& cwd, const std::string& input)
    : fOutFile(fCapture / "stdout"), fErrFile(fCapture / "stderr") {
    const std::string inFile = input.empty() ? std::string(kNullDevice) : input;
#if defined(_WIN32)
    // CreateProcessW may write into its command line, so this has to be a modifiable string.
    std::wstring commandLine = Wide(WindowsCommandLine(Concat({program}, args)));
    HANDLE in = InheritableFile(inFile, false);
    HANDLE out = InheritableFile(fOutFile, true);
    HANDLE err = InheritableFile(fErrFile, true);
    STARTUPINFOW startup = {};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = in;
    startup.hStdOutput = out;
    startup.hStdError = err;
    PROCESS_INFORMATION process = {};
    std::wstring directory = Wide(cwd);
    // A process group of its own, so that Interrupt reaches it alone. Wine
    // under load now and then fails a start with an internal error: such a
    // start is tried again a few times.
    bool started = false;
    for (int attempt = 0; attempt < 5 && !started; ++attempt) {
        started = in != INVALID_HANDLE_VALUE && out != INVALID_HANDLE_VALUE &&
                  err != INVALID_HANDLE_VALUE &&
                  CreateProcessW(Wide(program).c_str(), &commandLine[0], nullptr, nullptr, TRUE,
                                 CREATE_NEW_PROCESS_GROUP, nullptr,
                                 cwd.empty() ? nullptr : directory.c_str(), &startup, &process);
        if (!started && GetLastError() != ERROR_INTERNAL_ERROR) {
            break;
        }
        if (!started) {
            Sleep(100);
        }
    }
    // The child has its own copies by now, so these are closed whether or not it started.
    for (HANDLE h : {in, out, err}) {
        if (h != INVALID_HANDLE_VALUE) {
            CloseHandle(h);
        }
    }
    if (!started) {
        ADD_FAILURE() << "cannot run " << program << " (error " << GetLastError() << ")";
        return;
    }
    CloseHandle(process.hThread);
    // This handle stays open until Wait, which needs it for the exit code; meanwhile Windows
    // cannot give the id to another process.
    fProcess = process.hProcess;
    fId = process.dwProcessId;
#else
    // The argument array is built before fork, since allocating in the child could deadlock on a
    // lock another thread held. Its pointers lead into the strings of all, which must stay
    // unchanged until execv.
    std::vector<char*> argv;
    std::vector<std::string> all = Concat({program}, args);
    for (std::string& arg : all) {
        argv.push_back(&arg[0]);
    }
    argv.push_back(nullptr);
    pid_t pid = fork();
    if (pid == 0) {
        // Only async-signal-safe calls from here to exec.
        int in = open(inFile.c_str(), O_RDONLY);
        int out = open(fOutFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        int err = open(fErrFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        // The files are opened before chdir, so relative names of theirs start from the parent's
        // directory, while a relative program path is looked up from cwd.
        if (in < 0 || out < 0 || err < 0 || dup2(in, 0) < 0 || dup2(out, 1) < 0 ||
            dup2(err, 2) < 0 || (!cwd.empty() && chdir(cwd.c_str()) != 0)) {
            // Unlike exit, _exit neither flushes the stdio buffers copied from the parent nor runs
            // its exit handlers. A failed setup or exec thus shows up as status 127 in Wait, not
            // as a failed start.
            _exit(127);
        }
        execv(program.c_str(), argv.data());
        _exit(127);
    }
    if (pid < 0) {
        ADD_FAILURE() << "cannot run " << program;
        return;
    }
    fPid = pid;
#endif
}

// Waiting here leaves no zombie behind, but a child that never ends blocks the test.
RunningProgram::~RunningProgram() {
    Wait();
}

std::string RunningProgram::InterruptOrReason(bool& skip) {
    skip = false;
    if (Interrupt()) {
        return "";
    }
#if defined(_WIN32)
    skip = true;
    return "no console here to send Ctrl-Break through";
#else
    return "cannot send SIGINT";
#endif
}

bool RunningProgram::Interrupt() {
#if defined(_WIN32)
    // A child in a new process group ignores Ctrl-C, so Ctrl-Break is sent, to the group named by
    // the child's id.
    return fProcess != nullptr && GenerateConsoleCtrlEvent(CTRL_BREAK_EVENT, fId);
#else
    // Success does not prove the child was still running: until Wait collects it, an ended process
    // accepts signals as well.
    return fPid > 0 && kill(pid_t(fPid), SIGINT) == 0;
#endif
}

bool RunningProgram::WaitForOutput(const std::string& text) {
    // 30000 rounds with a pause of about 2 ms give the text at least a minute or so to appear.
    for (int i = 0; i < 60000 / 2; ++i) {
        if (ReadFile(fOutFile).find(text) != std::string::npos) {
            return true;
        }
#if defined(_WIN32)
        if (fProcess == nullptr || WaitForSingleObject(fProcess, 2) == WAIT_OBJECT_0) {
            // Read once more, as the text may have been written between the read above and the end
            // of the process.
            return ReadFile(fOutFile).find(text) != std::string::npos;
        }
#else
        // WNOHANG leaves si_pid at zero while the child runs, hence the cleared structure. WNOWAIT
        // keeps an ended child collectable, so that Wait still gets its status.
        siginfo_t info = {};
        if (fPid <= 0 || waitid(P_PID, id_t(fPid), &info, WEXITED | WNOHANG | WNOWAIT) != 0 ||
            info.si_pid != 0) {
            // Ended (or never started): what it wrote is all there is.
            return ReadFile(fOutFile).find(text) != std::string::npos;
        }
        usleep(2000);
#endif
    }
    return false;
}

#if !defined(_WIN32)
bool RunningProgram::SendSignal(int signal) {
    return fPid > 0 && kill(pid_t(fPid), signal) == 0;
}
#endif

RunResult RunningProgram::Wait() {
#if defined(_WIN32)
    if (fProcess != nullptr) {
        WaitForSingleObject(fProcess, INFINITE);
        DWORD code = 0;
        GetExitCodeProcess(fProcess, &code);
        CloseHandle(fProcess);
        fProcess = nullptr;
        fResult.status = int(code);
        fDone = true;
    }
#else
    if (fPid > 0) {
        int raw = 0;
        if (waitpid(pid_t(fPid), &raw, 0) == pid_t(fPid)) {
            // Death by a signal is reported the way a shell does: SIGINT, number 2, gives 130.
            fResult.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : 128 + WTERMSIG(raw);
            fDone = true;
        } else {
            ADD_FAILURE() << "cannot wait for process " << fPid;
        }
        // Once collected, the id may be reused by the system, so it is forgotten before a later
        // signal could reach a stranger.
        fPid = -1;
    }
#endif
    // Without a collected child the result is returned as it stands. A repeated call reads the
    // files again and keeps the status.
    if (fDone) {
        fResult.out = FromTextMode(ReadFile(fOutFile));
        fResult.err = FromTextMode(ReadFile(fErrFile));
    }
    return fResult;
}

RunResult RunProgram(const std::string& program, const std::vector<std::string>& args,
                     const std::string& cwd, const std::string& input) {
    return RunningProgram(program, args, cwd, input).Wait();
}

} // namespace testsupport
