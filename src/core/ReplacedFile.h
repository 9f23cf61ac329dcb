// SPDX-License-Identifier: MIT
// An output file written so that neither a failure nor an interruption costs
// what was under its name: "write beside, rename on success, remove on
// failure or signal".
//
// The final name is opened first, without changing anything: an existing
// file is opened for writing but not truncated, a missing one is created
// empty and exclusively (following a symbolic link, dangling or not, to
// where it points) and stays as a placeholder that keeps the name taken. The
// identity of the file (FileIdentity.h) comes from that open handle, so a
// caller can compare it with its inputs before anything is written.
//
// A regular file with one link is then written to a temporary, created
// exclusively under a unique name in the final file's own folder (beside a
// link's target, so that the rename never crosses file systems), with the
// old file's permission bits, and renamed over the final name only when it
// is complete and closed without error, right after a check that the final
// name still leads to the file opened at first. Anything else is written in
// place, through the handle opened at first, as a plain open for writing
// would: a device (a disk, a memory card), a FIFO, and a regular file with
// more than one hard link (renaming would split the links).
//
// Until Commit, the temporary and the placeholder are removed again when the
// object goes (a failure) and when SIGINT, SIGTERM or SIGHUP arrives: the
// handler only unlinks their names, fixed before the first write, restores
// the signal's default action and raises it again. On Windows the console
// handler runs on a thread of its own while the file is still open, and an
// open file cannot be deleted there: a temporary may be left over, but the
// final name is never touched.
//
// One race remains: between the identity check and the rename, another
// program may put a new file under the final name, which the rename then
// replaces. No portable call renames only over a known file.
#pragma once

#include "core/FileIdentity.h"
#include "core/NonCopyable.h"

#include <csignal>
#include <cstdio>
#include <string>

// The file that opening `name` for writing would write or create: the name
// made absolute, its folder part canonical, and a symbolic link at its end
// followed, also when it dangles.
std::string FollowLinks(const std::string& name);

class ReplacedFile : private NonCopyable {
public:
    // Opens or creates `name` as described above; IsOpen() tells whether
    // that worked. A name that is empty or ends in a path separator is not
    // opened. The open blocks on a FIFO until it has a reader, as any open
    // for writing does: a caller that refuses anything but regular files
    // looks at the name first.
    explicit ReplacedFile(const std::string& name);
    // Discard(), unless Commit() succeeded.
    ~ReplacedFile();

    bool IsOpen() const { return fOpen; }
    const std::string& GetName() const { return fName; }
    // Of the file opened at first (unknown when it could not be opened).
    const FileIdentity& GetIdentity() const { return fIdentity; }
    // What the name led to before this run: false for a placeholder.
    bool Existed() const { return fExisted; }
    bool IsRegularFile() const { return fRegular; }
    bool IsCharacterDevice() const { return fCharacterDevice; }
    bool WritesInPlace() const { return fInPlace; }

    // Starts writing: creates the temporary, or, in place, truncates a
    // regular file and writes through the first handle. The stream belongs
    // to this object; null when it cannot be made. A text stream ends its
    // lines with CR LF on Windows.
    std::FILE* Begin(bool text = false);
    // Flushes and closes the stream; false when any byte did not get out.
    bool End();
    // True when the final name still leads to the file opened at first.
    bool NameIsUnchanged() const;
    // Puts the written file in place: false when the final name no longer
    // leads to the file opened at first or the rename failed, and then
    // nothing but the temporary has changed. In place there is nothing to
    // do. Signals are held while it runs.
    bool Commit();
    // Removes the temporary and the placeholder; an earlier file stays as
    // it was. Safe to call more than once.
    void Discard();

    // Holds SIGINT, SIGTERM and SIGHUP back for its life, so that a row of
    // renames is never cut midway; a signal that arrives meanwhile is
    // delivered at the end. Nothing on Windows.
    class HeldSignals : private NonCopyable {
    public:
        HeldSignals();
        ~HeldSignals();

    private:
#if !defined(_WIN32)
        sigset_t fSaved; // the mask before
#endif
    };

private:
    std::string fName;   // as given
    std::string fTarget; // the file replaced: the name with its links followed
    std::string fTemporary;
    FileIdentity fIdentity;
    int fDescriptor = -1; // the first handle, kept only to write in place
    std::FILE* fStream = nullptr;
    bool fOpen = false;
    bool fExisted = false;
    bool fRegular = false;
    bool fCharacterDevice = false;
    bool fInPlace = false;
    bool fPlaceholder = false; // created here, to be removed unless committed
    bool fTemporaryMade = false;
    bool fCommitted = false;
    unsigned fMode = 0; // permission bits of the file replaced
};
