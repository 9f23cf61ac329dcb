// SPDX-License-Identifier: MIT
// Outputs written beside their names and put in place when whole (ReplacedFile.h).
#include "core/ReplacedFile.h"

#include "core/FilePath.h"

#include <atomic>
#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <filesystem>
#include <memory>
#include <sys/stat.h>
#include <system_error>

#if defined(_WIN32)
#include <io.h>
#include <process.h>
#include <windows.h>
#else
#include <unistd.h>
#endif

namespace {

namespace fs = std::filesystem;

// The names the signal handler removes: temporaries and placeholders that
// exist now. A split image has up to 1,000 chunk files, all written before
// the first is renamed, each with a placeholder, and a layout file. The
// names belong to their objects; a slot only points at one while it is
// valid.
constexpr int kSlots = 2048;
std::atomic<const char*> gRemoveOnSignal[kSlots];
static_assert(std::atomic<const char*>::is_always_lock_free,
              "the signal handler reads the slots without a lock");

#if defined(_WIN32)
CRITICAL_SECTION gSlotsLock;

BOOL WINAPI OnConsoleEvent(DWORD) {
    // Another thread, while the program runs on: files still open stay.
    EnterCriticalSection(&gSlotsLock);
    for (std::atomic<const char*>& slot : gRemoveOnSignal) {
        if (const char* name = slot.load()) {
            _unlink(name);
        }
    }
    LeaveCriticalSection(&gSlotsLock);
    return FALSE; // and the default action ends the program
}

void InstallHandlers() {
    InitializeCriticalSection(&gSlotsLock);
    SetConsoleCtrlHandler(OnConsoleEvent, TRUE);
}
void LockSlots() {
    EnterCriticalSection(&gSlotsLock);
}
void UnlockSlots() {
    LeaveCriticalSection(&gSlotsLock);
}
#else
extern "C" void OnSignal(int signal) {
    for (std::atomic<const char*>& slot : gRemoveOnSignal) {
        if (const char* name = slot.load()) {
            unlink(name);
        }
    }
    std::signal(signal, SIG_DFL);
    std::raise(signal);
}

void InstallHandlers() {
    for (int signal : {SIGINT, SIGTERM, SIGHUP}) {
        // A signal ignored by whoever started the run (nohup) stays ignored.
        if (std::signal(signal, OnSignal) == SIG_IGN) {
            std::signal(signal, SIG_IGN);
        }
    }
}
void LockSlots() {}
void UnlockSlots() {}
#endif

// Enters `name` into a free slot; false when none is left.
bool Register(const std::string& name) {
    static bool installed = false;
    if (!installed) {
        InstallHandlers();
        installed = true;
    }
    for (std::atomic<const char*>& slot : gRemoveOnSignal) {
        const char* empty = nullptr;
        if (slot.compare_exchange_strong(empty, name.c_str())) {
            return true;
        }
    }
    return false;
}

void Unregister(const std::string& name) {
    LockSlots();
    for (std::atomic<const char*>& slot : gRemoveOnSignal) {
        const char* entry = name.c_str();
        slot.compare_exchange_strong(entry, nullptr);
    }
    UnlockSlots();
}

#if defined(_WIN32)
constexpr int kBinary = _O_BINARY;
constexpr int kNoInherit = _O_NOINHERIT;
int OpenFile(const std::string& name, int flags) {
    return _open(name.c_str(), flags | kBinary | kNoInherit, _S_IREAD | _S_IWRITE);
}
int CloseFile(int fd) {
    return _close(fd);
}
int RemoveFile(const std::string& name) {
    return _unlink(name.c_str());
}
int ProcessId() {
    return _getpid();
}
bool Truncate(int fd) {
    return _chsize_s(fd, 0) == 0;
}
std::FILE* StreamOf(int fd, bool text) {
    if (text) {
        _setmode(fd, _O_TEXT);
    }
    return _fdopen(fd, text ? "w" : "wb");
}
bool RenameOver(const std::string& from, const std::string& to) {
    std::error_code ec;
    fs::rename(FilePath(from), FilePath(to), ec);
    return !ec;
}
bool SyncDescriptor(int fd) {
    return FlushFileBuffers(reinterpret_cast<HANDLE>(_get_osfhandle(fd))) != 0;
}
// A folder cannot be flushed through the C runtime.
void SyncFolderOf(const std::string&) {}
using IoResult = int; // bytes moved by one read or write, or -1
IoResult ReadFrom(int fd, void* data, size_t size) {
    return _read(fd, data, static_cast<unsigned>(size));
}
IoResult WriteTo(int fd, const void* data, size_t size) {
    return _write(fd, data, static_cast<unsigned>(size));
}
bool Rewind(int fd) {
    return _lseeki64(fd, 0, SEEK_SET) == 0;
}
bool CutAt(int fd, int64_t size) {
    return _chsize_s(fd, size) == 0;
}
#else
#if defined(O_CLOEXEC)
constexpr int kNoInherit = O_CLOEXEC;
#else
constexpr int kNoInherit = 0;
#endif
int OpenFile(const std::string& name, int flags) {
    return open(name.c_str(), flags | O_NOCTTY | kNoInherit, 0666);
}
int CloseFile(int fd) {
    return close(fd);
}
int RemoveFile(const std::string& name) {
    return unlink(name.c_str());
}
int ProcessId() {
    return static_cast<int>(getpid());
}
bool Truncate(int fd) {
    return ftruncate(fd, 0) == 0;
}
std::FILE* StreamOf(int fd, bool text) {
    return fdopen(fd, text ? "w" : "wb");
}
bool RenameOver(const std::string& from, const std::string& to) {
    return std::rename(from.c_str(), to.c_str()) == 0;
}
#if defined(__EMSCRIPTEN__)
// The browser's files are flushed by their own handles; its file system
// keeps no folders on a disk.
bool SyncDescriptor(int) {
    return true;
}
void SyncFolderOf(const std::string&) {}
#else
bool SyncDescriptor(int fd) {
    // A file that cannot be flushed (a file system without the call) has
    // nothing a flush could lose; only a failing write-back is a failure.
#if defined(__APPLE__)
    const int result = fsync(fd);
#else
    const int result = fdatasync(fd);
#endif
    return result == 0 || errno == EINVAL || errno == ENOTSUP || errno == EROFS;
}
void SyncFolderOf(const std::string& folder) {
    // Where a folder cannot be opened or flushed, the rename stands as the
    // file system keeps it.
    const int fd = open(folder.c_str(), O_RDONLY | O_NOCTTY | kNoInherit
#if defined(O_DIRECTORY)
                                            | O_DIRECTORY
#endif
    );
    if (fd >= 0) {
        if (fsync(fd) != 0) {
        }
        close(fd);
    }
}
#endif
using IoResult = ssize_t; // bytes moved by one read or write, or -1
IoResult ReadFrom(int fd, void* data, size_t size) {
    IoResult got;
    do {
        got = read(fd, data, size);
    } while (got < 0 && errno == EINTR);
    return got;
}
IoResult WriteTo(int fd, const void* data, size_t size) {
    IoResult put;
    do {
        put = write(fd, data, size);
    } while (put < 0 && errno == EINTR);
    return put;
}
bool Rewind(int fd) {
    return lseek(fd, 0, SEEK_SET) == 0;
}
bool CutAt(int fd, int64_t size) {
    return ftruncate(fd, static_cast<off_t>(size)) == 0;
}
#endif

// The limit on one name in a folder on the common file systems (ext4, XFS,
// Btrfs, tmpfs: 255 bytes; NTFS, exFAT: 255 UTF-16 units, never more bytes).
constexpr size_t kNameLimit = 255;

} // namespace

std::string FollowLinks(const std::string& name) {
    // As many links as POSIX systems follow before they give up on a loop.
    constexpr int kMaxLinkHops = 40;
    std::error_code ec;
    fs::path path = fs::absolute(FilePath(name), ec);
    if (ec) {
        path = FilePath(name);
    }
    for (int hop = 0; hop <= kMaxLinkHops; ++hop) {
        fs::path dir = fs::weakly_canonical(path.parent_path(), ec);
        if (ec) {
            dir = path.parent_path().lexically_normal();
        }
        path = dir / path.filename();
        if (hop == kMaxLinkHops || !fs::is_symlink(fs::symlink_status(path, ec))) {
            break;
        }
        fs::path target = fs::read_symlink(path, ec);
        if (ec) {
            break;
        }
        path = target.is_absolute() ? target : dir / target;
    }
    return path.lexically_normal().u8string();
}

ReplacedFile::ReplacedFile(const std::string& name) : fName(name) {
    if (name.empty() || name.back() == '/' || FilePath(name).filename().empty()) {
        return;
    }
    // A blocking open, as a plain open for writing: a FIFO waits for its
    // reader here.
    fDescriptor = OpenFile(name, O_WRONLY);
    fExisted = fDescriptor >= 0;
    if (!fExisted) {
        if (errno != ENOENT) {
            return; // a directory, no permission, ...
        }
        fTarget = FollowLinks(name);
        {
            // Made and entered for the handler as one step: a signal
            // between the two would leave the placeholder.
            HeldSignals held;
            fDescriptor = OpenFile(fTarget, O_WRONLY | O_CREAT | O_EXCL);
            if (fDescriptor < 0) {
                return;
            }
            fPlaceholder = Register(fTarget);
        }
        if (!fPlaceholder) {
            CloseFile(fDescriptor);
            RemoveFile(fTarget);
            fDescriptor = -1;
            return;
        }
    }
    const FileStatus status = StatusOfDescriptor(fDescriptor);
    fIdentity = status.identity;
    const bool known = status.known;
    fRegular = known && status.regular;
    fCharacterDevice = known && status.characterDevice;
    const bool oneLink = known && status.oneLink;
    fMode = known ? status.mode : 0666u;
    // Windows gives no identity for a device or a pipe (NUL, a console):
    // written in place, such an output has nothing to lose.
    fOpen = known && (fIdentity.known || !fRegular);
    if (!fOpen) {
        Discard();
        return;
    }
    if (fExisted) {
        // The file is replaced through the name it can be found by, which
        // has to lead to it: a name such as /proc/self/fd/N of a file that
        // was removed leads nowhere and is written in place.
        fTarget = FollowLinks(name);
        fInPlace = !fRegular || !IsSameFile(IdentityOfName(fTarget), fIdentity);
        // Renaming would split the links, or fail on a mount point.
        fCopyBack = !fInPlace && (!oneLink || IsMountPoint(fTarget));
    }
    if (!fInPlace && !fCopyBack) {
        CloseFile(fDescriptor); // the name is held by the file itself
        fDescriptor = -1;
    }
}

ReplacedFile::~ReplacedFile() {
    if (!fCommitted) {
        Discard();
    }
}

std::FILE* ReplacedFile::Begin(bool text) {
    if (!fOpen || fStream) {
        return nullptr;
    }
    if (fInPlace) {
        if (fRegular && !Truncate(fDescriptor)) {
            return nullptr;
        }
        fStream = StreamOf(fDescriptor, text);
        if (fStream) {
            fDescriptor = -1; // closed with the stream
        }
        return fStream;
    }
    static unsigned counter = 0;
    const std::string folder = FolderName();
    const size_t ownLength = FilePath(fTarget).filename().u8string().size();
    int fd = -1;
    bool shortName = false;
    {
        // Made and entered for the handler as one step, as the placeholder.
        HeldSignals held;
        for (int attempt = 0; attempt < 100 && fd < 0; ++attempt) {
            const std::string tag =
                std::to_string(ProcessId()) + "-" + std::to_string(++counter) + ".tmp";
            shortName = shortName || ownLength + 1 + tag.size() > kNameLimit;
            fTemporary = shortName ? (FilePath(folder) / FilePath("corvane-" + tag)).u8string()
                                   : fTarget + "." + tag;
            fd = OpenFile(fTemporary, O_WRONLY | O_CREAT | O_EXCL);
            if (fd < 0 && errno == ENAMETOOLONG && !shortName) {
                shortName = true; // a folder with a shorter limit
                continue;
            }
            if (fd < 0 && errno != EEXIST) {
                fFolderRefused = fExisted && (errno == EACCES || errno == EPERM);
                break;
            }
        }
        if (fd < 0) {
            return nullptr;
        }
        if (!Register(fTemporary)) {
            CloseFile(fd);
            RemoveFile(fTemporary);
            return nullptr;
        }
    }
    fTemporaryMade = true;
#if !defined(_WIN32)
    if (fExisted && !fCopyBack) {
        // The replaced file's permission bits, and its owner where this run
        // may give files away (root); either may fail without harm.
        if (fchmod(fd, static_cast<mode_t>(fMode)) != 0) {
        }
        struct stat old;
        if (geteuid() == 0 && stat(fTarget.c_str(), &old) == 0 &&
            fchown(fd, old.st_uid, old.st_gid) != 0) {
        }
    }
#endif
    fStream = StreamOf(fd, text);
    if (!fStream) {
        CloseFile(fd);
    }
    return fStream;
}

void ReplacedFile::NoteWritten(size_t size) {
    fUnstarted += size;
#if defined(__linux__) && defined(SYNC_FILE_RANGE_WRITE)
    // In steps of 8 MiB the disk writes while the next bytes are made; the
    // whole file each time (length 0), since pages under way are skipped.
    constexpr uint64_t kStep = uint64_t(8) << 20;
    if (fStream && fRegular && fUnstarted >= kStep) {
        fUnstarted = 0;
        if (sync_file_range(fileno(fStream), 0, 0, SYNC_FILE_RANGE_WRITE) != 0) {
        }
    }
#endif
}

bool ReplacedFile::End() {
    if (!fStream) {
        return false;
    }
    std::FILE* stream = fStream;
    fStream = nullptr;
    bool flushed = std::fflush(stream) == 0 && !std::ferror(stream);
    // On the disk before the rename: a file system that does not flush a
    // file on rename could otherwise put an empty or partial file under the
    // final name after a crash.
    bool synced = flushed && (!fRegular || SyncDescriptor(fileno(stream)));
    bool closed = std::fclose(stream) == 0;
    return synced && closed;
}

bool ReplacedFile::Commit(bool syncFolder) {
    if (!fOpen || fStream) {
        return false;
    }
    if (fInPlace) {
        fCommitted = true;
        return true;
    }
    if (!fTemporaryMade) {
        return false;
    }
    HeldSignals held;
    if (!NameIsUnchanged()) {
        return false;
    }
    if (fCopyBack) {
        return CopyBack();
    }
    // From here the placeholder is the final file: no signal may remove it.
    if (fPlaceholder) {
        Unregister(fTarget);
    }
    if (!RenameOver(fTemporary, fTarget)) {
        if (fPlaceholder) {
            fPlaceholder = Register(fTarget);
        }
        return false;
    }
    Unregister(fTemporary);
    fTemporaryMade = false;
    fPlaceholder = false;
    fCommitted = true;
    if (syncFolder) {
        SyncFolder();
    }
    return true;
}

bool ReplacedFile::CopyBack() {
    const int from = OpenFile(fTemporary, O_RDONLY);
    if (from < 0) {
        return false;
    }
    constexpr size_t kPiece = size_t(1) << 20;
    std::unique_ptr<char[]> buffer(new char[kPiece]);
    bool ok = Rewind(fDescriptor);
    int64_t copied = 0;
    while (ok) {
        const IoResult got = ReadFrom(from, buffer.get(), kPiece);
        if (got <= 0) {
            ok = got == 0;
            break;
        }
        for (IoResult done = 0; ok && done < got;) {
            const IoResult put =
                WriteTo(fDescriptor, buffer.get() + done, static_cast<size_t>(got - done));
            ok = put > 0;
            done += ok ? put : 0;
        }
        copied += got;
    }
    CloseFile(from);
    ok = ok && CutAt(fDescriptor, copied) && SyncDescriptor(fDescriptor);
    ok = CloseFile(fDescriptor) == 0 && ok;
    fDescriptor = -1;
    if (!ok) {
        return false;
    }
    RemoveFile(fTemporary);
    Unregister(fTemporary);
    fTemporaryMade = false;
    fCommitted = true;
    return true;
}

void ReplacedFile::SyncFolder() const {
    SyncFolderOf(FolderName());
}

std::string ReplacedFile::FolderName() const {
    const std::string folder = FilePath(fTarget).parent_path().u8string();
    return folder.empty() ? "." : folder;
}

bool ReplacedFile::NameIsUnchanged() const {
    return fOpen && IsSameFile(IdentityOfName(fInPlace ? fName : fTarget), fIdentity);
}

void ReplacedFile::Discard() {
    if (fStream) {
        std::fclose(fStream);
        fStream = nullptr;
    }
    if (fDescriptor >= 0) {
        CloseFile(fDescriptor);
        fDescriptor = -1;
    }
    if (fTemporaryMade) {
        RemoveFile(fTemporary);
        Unregister(fTemporary);
        fTemporaryMade = false;
    }
    if (fPlaceholder) {
        // Only the file made here: not one that took the name since.
        if (IsSameFile(IdentityOfName(fTarget), fIdentity)) {
            RemoveFile(fTarget);
        }
        Unregister(fTarget);
        fPlaceholder = false;
    }
    fOpen = false;
}

#if defined(_WIN32)
ReplacedFile::HeldSignals::HeldSignals() {}
ReplacedFile::HeldSignals::~HeldSignals() {}
int ReplacedFile::HeldSignals::Pending() const {
    return 0;
}
#else
ReplacedFile::HeldSignals::HeldSignals() {
    sigset_t held;
    sigemptyset(&held);
    sigaddset(&held, SIGINT);
    sigaddset(&held, SIGTERM);
    sigaddset(&held, SIGHUP);
    sigprocmask(SIG_BLOCK, &held, &fSaved);
}
ReplacedFile::HeldSignals::~HeldSignals() {
    sigprocmask(SIG_SETMASK, &fSaved, nullptr);
}
int ReplacedFile::HeldSignals::Pending() const {
    sigset_t pending;
    if (sigpending(&pending) != 0) {
        return 0;
    }
    for (int signal : {SIGINT, SIGTERM, SIGHUP}) {
        if (sigismember(&pending, signal) == 1) {
            return signal;
        }
    }
    return 0;
}
#endif
