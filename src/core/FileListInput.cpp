// SPDX-License-Identifier: MIT
// Opening the file list, or standard input (FileListInput.h).
#include "core/FileListInput.h"

#include <cstdio>
#include <iostream>
#include <sys/stat.h>

#if defined(_WIN32)
#include <fcntl.h>
#include <io.h>
#else
#include <unistd.h>
#endif

FileListInput::FileListInput(const std::string& name) : fStandardInput(name == kStandardInput) {
    if (fStandardInput) {
#if defined(_WIN32)
        // A text-mode standard input would drop every CR and end the list
        // at a Ctrl-Z byte.
        _setmode(_fileno(stdin), _O_BINARY);
#endif
        return;
    }
    // A directory opens as a stream on some systems and fails at the first
    // read: it is no list.
    struct stat status;
    if (stat(name.c_str(), &status) == 0 && S_ISDIR(status.st_mode)) {
        return;
    }
    fFile.open(name, std::ios::in | std::ios::binary);
}

bool FileListInput::IsOpen() const {
    return fStandardInput || fFile.is_open();
}

std::istream& FileListInput::Stream() {
    if (fStandardInput) {
        return std::cin;
    }
    return fFile;
}

bool FileListInput::StandardInputIsTerminal() {
#if defined(_WIN32)
    return _isatty(_fileno(stdin)) != 0;
#else
    return isatty(STDIN_FILENO) != 0;
#endif
}

std::string FileListInput::TerminalNotice() {
#if defined(_WIN32)
    const char* end = "Ctrl-Z and Enter";
#else
    const char* end = "Ctrl-D";
#endif
    return std::string("reading the file list from the terminal, one ATR file per line; end it "
                       "with ") +
           end;
}

std::string FileListInput::AtrImageNotice(const std::string& name) {
    return (name == kStandardInput ? std::string("standard input") : name) +
           " is an ATR image, not a file list (a list names one ATR file a line)";
}

FileIdentity FileListInput::StandardInputIdentity() {
    FileIdentity identity;
#if !defined(_WIN32)
    const FileStatus status = StatusOfDescriptor(STDIN_FILENO);
    if (status.regular || status.fifo) {
        identity = status.identity;
    }
#endif
    return identity;
}
