// SPDX-License-Identifier: MIT
// Reads a file list line by line: one ATR image path per line, "--" at the
// start of a line for a partition break. corvane builds its image from what
// this gives, and corvane-inspect reads a list by it to check an image
// against it, so both always read a list the same way.
//
// A list is UTF-8 (or any other bytes, taken as they are), or UTF-16, which
// Windows tools write: PowerShell 5's `>` and Out-File, Notepad's "UTF-16",
// `cmd /u`. UTF-16 is known by its byte-order mark at the very start (FF FE
// little-endian, FE FF big-endian) or, without one, by a NUL byte among the
// bytes of the first line before its line feed, which no path can hold: then
// the list is little-endian, or big-endian when the first NUL byte stands at
// an even offset. A UTF-16 list is turned into UTF-8 before the line rules
// below apply, so they count UTF-8 bytes. A byte-order mark anywhere else
// (after a "--" line of lists joined together) is a character of its line.
#pragma once

#include <cstddef>
#include <cstdint>
#include <istream>
#include <string>
#include <vector>

// A name that a line of the list gives, and that line's number.
struct ListedName {
    std::string name;
    size_t line = 0;
};

class FileListReader {
public:
    // A path holds at most this many characters; a longer line is left out.
    static constexpr size_t kMaxLineLength = 258;
    // A line left out for its length still names the file of that name, if
    // one exists, which no output may then be: it is held whole up to this
    // many bytes, more than any system's path can have.
    static constexpr size_t kMaxNameBytes = 32768;

    // One line of the list that is not empty, without its line end: the
    // characters up to the line feed, or up to a NUL byte, which ends the
    // text as a C string would; the carriage return of a CR LF line end is
    // dropped. At most kMaxLineLength characters are kept; `tooLong` tells
    // that there were more.
    struct Line {
        std::string text;
        bool isBreak = false; // the first two characters are "--"
        bool tooLong = false;
        // UTF-16 only: a surrogate without its partner, or a last byte
        // without its own, which names no character; it stands in `text` as
        // U+FFFD.
        bool unpairedSurrogate = false;
        // The text is valid UTF-8 (always so for a UTF-16 list).
        bool validUtf8 = true;
        // Where it stands in the list, counted from 1 (empty lines count).
        size_t number = 0;
        // A line too long, whole (up to kMaxNameBytes; empty beyond).
        std::string wholeText;

        // The name of the file the line stands for, whether or not it is
        // refused: the whole line when it is too long.
        const std::string& Name() const { return tooLong ? wholeText : text; }

        // Whether the line names no image before any file is looked at:
        // it is too long, or not UTF-16.
        bool Refused() const { return tooLong || unpairedSurrogate; }
        // Why; empty when it may name one.
        std::string Refusal() const;
        // What to add to the report of an image line that cannot be opened:
        // on Windows, where every name is UTF-8, a hint when the line is not
        // UTF-8 (a list written in another code page); empty otherwise.
        std::string EncodingHint() const;
    };

    // Reads from `list`, which must be open. Open a list file in binary mode:
    // the list then means the same bytes on every platform (a text-mode
    // stream on Windows would end it at a Ctrl-Z byte).
    explicit FileListReader(std::istream& list);

    // Whether the list begins with the signature of an ATR image
    // (AtrSignature.h): an image named where its list belongs, a usual first
    // mistake. No list of names begins so, since those bytes are no text.
    // Reads the start of the list as the first line would; nothing is lost.
    bool StartsWithAtrSignature();

    // The next line that is not empty; false at the end of the list (or at
    // a read error). A long line is read to its end but never held whole, so
    // a list of any size reads in constant memory.
    bool Next(Line& line);

    // Why a line that is too long is left out: a cut path is never the file
    // the user meant.
    static std::string TooLongReason();

    // Why a line with an unpaired surrogate (or a broken last unit) is left
    // out.
    static std::string UnpairedSurrogateReason();

private:
    enum class Encoding { kUnknown, kBytes, kUtf16LE, kUtf16BE };

    bool ReadLine(Line& line);
    // The next byte of the list as UTF-8, or eof.
    int NextByte();
    // The next byte of the list as stored, the looked-ahead ones first.
    int RawByte();
    // Looks at the start of the list for the marks of UTF-16.
    void DetectEncoding();
    // The next UTF-16 code unit, or -1 at the end (an odd last byte is
    // taken as a broken unit, -2).
    long NextUnit();

    std::streambuf& fList;
    Encoding fEncoding = Encoding::kUnknown;
    std::vector<uint8_t> fLookahead; // read to detect the encoding, not used yet
    size_t fLookaheadUsed = 0;
    std::string fPending; // UTF-8 bytes of a converted character, not given yet
    size_t fPendingUsed = 0;
    long fPushedUnit = -1;  // a unit read after a high surrogate that did not pair
    bool fBadUnit = false;  // the current line met an unpaired surrogate
    bool fAtStart = true;   // nothing read yet: a byte-order mark may follow
    size_t fLineNumber = 0; // of the line read last
};
