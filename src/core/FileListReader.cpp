// SPDX-License-Identifier: MIT
// The file list's line rules (FileListReader.h).
#include "core/FileListReader.h"

#include "core/AtrSignature.h"

#include <cassert>

namespace {

using Traits = std::streambuf::traits_type;

// What the first line may hold before the encoding is decided: a whole path
// in UTF-16 and its line end, and some more.
constexpr size_t kMaxLookahead = 1024;

// The UTF-8 bytes of a code point.
void AppendUtf8(std::string& out, uint32_t c) {
    if (c < 0x80) {
        out.push_back(static_cast<char>(c));
    } else if (c < 0x800) {
        out.push_back(static_cast<char>(0xC0 | (c >> 6)));
        out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else if (c < 0x10000) {
        out.push_back(static_cast<char>(0xE0 | (c >> 12)));
        out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else {
        out.push_back(static_cast<char>(0xF0 | (c >> 18)));
        out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    }
}

// Whether the bytes are UTF-8 as it is defined today: no overlong forms, no
// surrogates, nothing beyond U+10FFFF.
bool IsValidUtf8(const std::string& text) {
    size_t i = 0;
    while (i < text.size()) {
        const uint8_t b = static_cast<uint8_t>(text[i]);
        size_t more = 0;
        uint32_t c = 0;
        uint32_t least = 0;
        if (b < 0x80) {
            ++i;
            continue;
        } else if ((b & 0xE0) == 0xC0) {
            more = 1, c = b & 0x1F, least = 0x80;
        } else if ((b & 0xF0) == 0xE0) {
            more = 2, c = b & 0x0F, least = 0x800;
        } else if ((b & 0xF8) == 0xF0) {
            more = 3, c = b & 0x07, least = 0x10000;
        } else {
            return false;
        }
        if (text.size() - i <= more) {
            return false;
        }
        for (size_t k = 1; k <= more; ++k) {
            const uint8_t next = static_cast<uint8_t>(text[i + k]);
            if ((next & 0xC0) != 0x80) {
                return false;
            }
            c = (c << 6) | (next & 0x3F);
        }
        if (c < least || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) {
            return false;
        }
        i += more + 1;
    }
    return true;
}

} // namespace

FileListReader::FileListReader(std::istream& list) : fList(*list.rdbuf()) {
    assert(list.rdbuf());
}

bool FileListReader::StartsWithAtrSignature() {
    if (fEncoding == Encoding::kUnknown) {
        DetectEncoding();
        fAtStart = fEncoding == Encoding::kBytes; // as NextByte decides it
    }
    // The bytes looked at are the file's own, whatever encoding they were
    // taken for (the NUL bytes of an ATR header make it read as UTF-16).
    return fLookahead.size() >= 2 && fLookahead[0] == kAtrSignature[0] &&
           fLookahead[1] == kAtrSignature[1];
}

std::string FileListReader::TooLongReason() {
    return "line longer than " + std::to_string(kMaxLineLength) + " characters";
}

std::string FileListReader::UnpairedSurrogateReason() {
    return "not valid UTF-16: a surrogate without its pair, or a last byte without its "
           "partner (shown as U+FFFD)";
}

std::string FileListReader::Line::Refusal() const {
    if (tooLong) {
        return TooLongReason();
    }
    if (unpairedSurrogate) {
        return UnpairedSurrogateReason();
    }
    return "";
}

std::string FileListReader::Line::EncodingHint() const {
#if defined(_WIN32)
    if (!validUtf8) {
        return " (this line is not UTF-8: save the list as UTF-8, or run chcp 65001 in cmd "
               "before a command writes it)";
    }
#endif
    return "";
}

int FileListReader::RawByte() {
    if (fLookaheadUsed < fLookahead.size()) {
        return fLookahead[fLookaheadUsed++];
    }
    return fList.sbumpc();
}

void FileListReader::DetectEncoding() {
    fEncoding = Encoding::kBytes;
    // Read the first line (or its first bytes) ahead; RawByte gives them
    // again afterwards.
    size_t firstNul = kMaxLookahead;
    while (fLookahead.size() < kMaxLookahead) {
        const int c = fList.sbumpc();
        if (Traits::eq_int_type(c, Traits::eof())) {
            break;
        }
        fLookahead.push_back(static_cast<uint8_t>(c));
        if (fLookahead.size() == 2 && fLookahead[0] == 0xFF && fLookahead[1] == 0xFE) {
            fEncoding = Encoding::kUtf16LE;
        } else if (fLookahead.size() == 2 && fLookahead[0] == 0xFE && fLookahead[1] == 0xFF) {
            fEncoding = Encoding::kUtf16BE;
        }
        if (fEncoding != Encoding::kBytes) {
            fLookahead.clear(); // the mark is no character
            return;
        }
        if (c == '\n') {
            break;
        }
        if (c == '\0' && firstNul == kMaxLookahead) {
            firstNul = fLookahead.size() - 1;
        }
    }
    if (firstNul != kMaxLookahead) {
        fEncoding = firstNul % 2 == 0 ? Encoding::kUtf16BE : Encoding::kUtf16LE;
    }
}

long FileListReader::NextUnit() {
    const int first = RawByte();
    if (Traits::eq_int_type(first, Traits::eof())) {
        return -1;
    }
    const int second = RawByte();
    if (Traits::eq_int_type(second, Traits::eof())) {
        return -2;
    }
    return fEncoding == Encoding::kUtf16LE ? (second << 8 | first) : (first << 8 | second);
}

int FileListReader::NextByte() {
    if (fEncoding == Encoding::kUnknown) {
        DetectEncoding();
        if (fEncoding != Encoding::kBytes) {
            fAtStart = false; // the UTF-8 mark belongs to lists of bytes
        }
    }
    if (fEncoding == Encoding::kBytes) {
        return RawByte();
    }
    if (fPendingUsed < fPending.size()) {
        return static_cast<uint8_t>(fPending[fPendingUsed++]);
    }
    long unit = fPushedUnit >= 0 ? fPushedUnit : NextUnit();
    fPushedUnit = -1;
    if (unit == -1) {
        return Traits::eof();
    }
    uint32_t code = 0xFFFD; // a broken last unit, or a surrogate alone
    bool paired = true;
    if (unit >= 0 && (unit < 0xD800 || unit > 0xDFFF)) {
        code = static_cast<uint32_t>(unit);
    } else if (unit >= 0xD800 && unit <= 0xDBFF) {
        const long low = NextUnit();
        if (low >= 0xDC00 && low <= 0xDFFF) {
            code = 0x10000 + ((static_cast<uint32_t>(unit) - 0xD800) << 10) +
                   (static_cast<uint32_t>(low) - 0xDC00);
        } else {
            paired = false;
            if (low >= 0) {
                fPushedUnit = low; // a character of its own
            }
        }
    } else {
        paired = false;
    }
    fBadUnit = fBadUnit || !paired;
    fPending.clear();
    fPendingUsed = 1;
    AppendUtf8(fPending, code);
    return static_cast<uint8_t>(fPending[0]);
}

bool FileListReader::ReadLine(Line& line) {
    line.text.clear();
    line.wholeText.clear();
    fBadUnit = false;
    int c = NextByte();
    if (Traits::eq_int_type(c, Traits::eof())) {
        return false;
    }
    line.number = ++fLineNumber;
    // One byte beyond the longest name is kept, so that a carriage return
    // there can still be dropped.
    size_t length = 0;
    char last = 0;
    bool ended = false;
    for (; !Traits::eq_int_type(c, Traits::eof()) && c != '\n'; c = NextByte()) {
        ended = ended || c == '\0';
        if (ended) {
            continue;
        }
        last = Traits::to_char_type(c);
        if (line.text.size() <= kMaxNameBytes) {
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
    line.unpairedSurrogate = fBadUnit;
    line.validUtf8 = IsValidUtf8(line.text);
    line.tooLong = length > kMaxLineLength;
    if (line.tooLong) {
        if (length <= kMaxNameBytes) {
            line.wholeText = line.text;
        }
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
