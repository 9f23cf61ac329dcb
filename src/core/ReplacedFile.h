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
// A regular file is then written to a temporary, created exclusively in the
// final file's own folder (beside a link's target, so that the rename never
// crosses file systems), with the old file's permission bits. Its name is
// NAME.PID-N.tmp, or corvane-PID-N.tmp where that would pass the folder's
// limit on a name's length (255 bytes), so that any name that can be made can
// be written. Only when the temporary is complete, flushed to the disk
// (fdatasync, FlushFileBuffers on Windows) and closed without error, and the
// final name still leads to the file opened at first, is it renamed over the
// final name, and then the folder itself is flushed, so that after a crash or
// a power cut the name holds the earlier file or the whole new one, never a
// part. A folder that allows no new file (no write permission on it, while
// the file itself may be written) cannot take the temporary: the run fails,
// saying so, rather than write in place without that guarantee.
//
// A regular file with more than one hard link, or one that is a mount point
// (a file bound over its name), cannot be renamed over without splitting its
// links or at all: it is written beside in the same way, and only once whole
// and flushed copied back into the file itself, through the handle opened at
// first, with the signals held; the copy is flushed, and the temporary
// removed. Its old content is touched only during that last copy, the one
// window in which a crash or SIGKILL can leave it part old, part new; the
// cost is the temporary's room on the disk and a second pass over the bytes.
// Anything else is written in place, through the handle opened at first, as a
// plain open for writing would: a device (a disk, a memory card), a FIFO.
//
// Until Commit, the temporary and the placeholder are removed again when the
// object goes (a failure) and when SIGINT, SIGTERM or SIGHUP arrives: the
// handler only unlinks their names, fixed before the first write, restores
// the signal's default action and raises it again. Each file is created and
// entered for the handler with the signals held, so that no signal falls
// between the two and leaves a file. On Windows the console handler runs on
// a thread of its own while the file is still open, and an open file cannot
// be deleted there: a temporary may be left over, but the final name is never
// touched. SIGKILL or a power cut removes nothing: a placeholder (0 bytes)
// and a temporary may stay, whose room reserved for the image `du` shows
// while `ls` does not.
//
// One race remains: between the identity check and the rename, another
// program may put a new file under the final name, which the rename then
// replaces. No portable call renames only over a known file.
#pragma once

#include "core/FileIdentity.h"
#include "core/NonCopyable.h"

#include <csignal>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>

// The file that opening `name` for writing would write or create: the name
// made absolute, its folder part canonical, and a symbolic link at its end
// followed, also when it dangles.
std::string FollowLinks(const std::string& name);

// What follows a name in the line of a run that failed because the folder
// refused the temporary (FolderAllowsNoNewFile).
constexpr const char kFolderAllowsNoNewFile[] =
    ": the folder allows no new file, which replacing it safely needs";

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
    // Written beside and copied back into the file at Commit (several hard
    // links, a mount point).
    bool CopiesBack() const { return fCopyBack; }
    // After Begin failed: the folder refused the temporary (no permission),
    // although the file itself could be written.
    bool FolderAllowsNoNewFile() const { return fFolderRefused; }

    // Starts writing: creates the temporary, or, in place, truncates a
    // regular file and writes through the first handle. The stream belongs
    // to this object; null when it cannot be made. A text stream ends its
    // lines with CR LF on Windows.
    std::FILE* Begin(bool text = false);
    // Tells that `size` more bytes went into the stream: every few MiB the
    // system is asked to start writing what it holds of the file to the
    // disk, without waiting, so that the flush before the rename finds
    // little left to do (Linux; nothing elsewhere).
    void NoteWritten(size_t size);
    // Flushes the stream and, for a regular file, the file to the disk,
    // then closes it; false when any byte did not get out.
    bool End();
    // True when the final name still leads to the file opened at first.
    bool NameIsUnchanged() const;
    // Puts the written file in place: false when the final name no longer
    // leads to the file opened at first or the rename failed, and then
    // nothing but the temporary has changed (a failing copy back may have
    // overwritten part of the file). With `syncFolder` the folder is flushed
    // after the rename; a caller that renames several files into one folder
    // asks for it with the last. In place there is nothing to do. Signals
    // are held while it runs.
    bool Commit(bool syncFolder = true);
    // Flushes the final name's folder to the disk, so that a rename into it
    // survives a crash; nothing where the platform cannot (Windows).
    void SyncFolder() const;
    // The folder of the final file (the name with its links followed).
    std::string FolderName() const;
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
        // One of the held signals that arrived meanwhile and will be
        // delivered at the end, 0 when none did.
        int Pending() const;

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
    bool fCopyBack = false;
    bool fFolderRefused = false;
    bool fPlaceholder = false; // created here, to be removed unless committed
    bool fTemporaryMade = false;
    bool fCommitted = false;
    unsigned fMode = 0;      // permission bits of the file replaced
    uint64_t fUnstarted = 0; // bytes written since the last write-back began

    // Copies the temporary into the file opened at first, flushes it and
    // removes the temporary.
    bool CopyBack();
};
