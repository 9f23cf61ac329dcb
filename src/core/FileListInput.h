// SPDX-License-Identifier: MIT
// Where a file list is read from: the file of that name, opened in binary
// mode, or standard input when the name is "-", so that a list can be piped
// in (`find games -iname '*.atr' | LC_ALL=C sort | corvane - cd.img`).
// corvane and corvane-inspect compare both open their list here.
#pragma once

#include "core/FileIdentity.h"

#include <fstream>
#include <istream>
#include <string>

class FileListInput {
public:
    // The name that stands for standard input.
    static constexpr const char* kStandardInput = "-";

    // Opens the list; IsOpen tells whether that worked (never for a
    // directory). Standard input is
    // switched to binary mode, so that on Windows too the list means the
    // same bytes as a file of it would.
    explicit FileListInput(const std::string& name);

    bool IsOpen() const;
    // The open list, for a FileListReader.
    std::istream& Stream();
    bool FromStandardInput() const { return fStandardInput; }

    // Whether standard input is a terminal: then nothing arrives until the
    // user types the list, and the program says so instead of waiting
    // without a word.
    static bool StandardInputIsTerminal();
    // The line that says so.
    static std::string TerminalNotice();

    // The line that says the list `name` is an ATR image
    // (FileListReader::StartsWithAtrSignature).
    static std::string AtrImageNotice(const std::string& name);

    // The identity of the file that standard input is, when it is a regular
    // file or a pipe (so that no output can overwrite a list read from it);
    // unknown for a terminal or another device, and on Windows.
    static FileIdentity StandardInputIdentity();

private:
    bool fStandardInput;
    std::ifstream fFile;
};
