// SPDX-License-Identifier: MIT
// Reads a file list line by line: one ATR image path per line, "--" at the
// start of a line for a partition break. corvane builds its image from what
// this gives, and corvane-inspect reads a list by it to check an image
// against it, so both always read a list the same way.
#pragma once

#include <cstddef>
#include <istream>
#include <string>

class FileListReader {
public:
    // A path holds at most this many characters; a longer line is left out.
    static constexpr size_t kMaxLineLength = 258;

    // One line of the list that is not empty, without its line end: the
    // characters up to the line feed, or up to a NUL byte, which ends the
    // text as a C string would; the carriage return of a CR LF line end is
    // dropped. At most kMaxLineLength characters are kept; `tooLong` tells
    // that there were more.
    struct Line {
        std::string text;
        bool isBreak = false; // the first two characters are "--"
        bool tooLong = false;
    };

    // Reads from `list`, which must be open. Open a list file in binary mode:
    // the list then means the same bytes on every platform (a text-mode
    // stream on Windows would end it at a Ctrl-Z byte).
    explicit FileListReader(std::istream& list);

    // The next line that is not empty; false at the end of the list (or at
    // a read error). A long line is read to its end but never held whole, so
    // a list of any size reads in constant memory.
    bool Next(Line& line);

    // Why a line that is too long is left out: a cut path is never the file
    // the user meant.
    static std::string TooLongReason();

private:
    bool ReadLine(Line& line);

    std::streambuf& fList;
    bool fAtStart = true; // nothing read yet: a byte-order mark may follow
};
