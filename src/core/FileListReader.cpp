// SPDX-License-Identifier: MIT
#include "FileListReader.h"

#include <cassert>

FileListReader::FileListReader(std::istream& list) : fList(*list.rdbuf()) {
    assert(list.rdbuf());
}

std::string FileListReader::TooLongReason() {
    return "line longer than " + std::to_string(kMaxLineLength) + " characters";
}

bool FileListReader::ReadLine(Line& line) {
    using Traits = std::streambuf::traits_type;
    line.text.clear();
    int c = fList.sbumpc();
    if (Traits::eq_int_type(c, Traits::eof())) {
        return false;
    }
    // One character beyond the limit is kept, so that a carriage return
    // there can still be dropped.
    size_t length = 0;
    char last = 0;
    bool ended = false;
    for (; !Traits::eq_int_type(c, Traits::eof()) && c != '\n'; c = fList.sbumpc()) {
        ended = ended || c == '\0';
        if (ended) {
            continue;
        }
        last = Traits::to_char_type(c);
        if (line.text.size() <= kMaxLineLength) {
            line.text.push_back(last);
        }
        ++length;
        // A UTF-8 byte-order mark, as Windows editors write it before the
        // first line, can never be part of a path: it is dropped on every
        // platform and takes none of the line's characters.
        if (fAtStart && length == 3) {
            fAtStart = false;
            if (line.text == "\xEF\xBB\xBF") {
                line.text.clear();
                length = 0;
                last = 0;
            }
        }
    }
    fAtStart = false;
    if (length > 0 && last == '\r') {
        --length;
        if (line.text.size() > length) {
            line.text.resize(length);
        }
    }
    line.tooLong = length > kMaxLineLength;
    if (line.tooLong) {
        line.text.resize(kMaxLineLength);
    }
    return true;
}

bool FileListReader::Next(Line& line) {
    while (ReadLine(line)) {
        if (line.text.empty()) {
            continue;
        }
        // Only the first two characters make a break, whatever follows.
        line.isBreak = line.text.size() >= 2 && line.text[0] == '-' && line.text[1] == '-';
        return true;
    }
    return false;
}
