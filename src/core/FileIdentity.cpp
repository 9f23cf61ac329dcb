// SPDX-License-Identifier: MIT
// The platform code of file identity and status, the only place for it (FileIdentity.h).
#include "core/FileIdentity.h"

#include "core/FilePath.h"

#include <fcntl.h>
#include <sys/stat.h>

#if defined(_WIN32)
#include <io.h>
#include <windows.h>
#endif

#if defined(_WIN32)

namespace {
FileIdentity IdentityOfHandle(HANDLE handle) {
    FileIdentity identity;
    BY_HANDLE_FILE_INFORMATION info;
    // A handle that is invalid or cannot be queried leaves the identity unknown, so the callers
    // pass theirs on without a check.
    if (handle != INVALID_HANDLE_VALUE && GetFileInformationByHandle(handle, &info)) {
        identity.known = true;
        identity.device = info.dwVolumeSerialNumber;
        // The cast comes before the shift because the high half has only 32 bits; a high half of 1
        // and a low half of 5 give 0x100000005.
        identity.inode = (static_cast<uint64_t>(info.nFileIndexHigh) << 32) | info.nFileIndexLow;
    }
    return identity;
}
} // namespace

FileIdentity IdentityOfDescriptor(int fd) {
    // The handle still belongs to the descriptor, so it is not closed here, unlike the one
    // IdentityOfName opens.
    return IdentityOfHandle(reinterpret_cast<HANDLE>(_get_osfhandle(fd)));
}

FileIdentity IdentityOfName(const std::string& name) {
    // No access asked for, so that a file open elsewhere or without read
    // permission still answers; the backup flag lets a directory be opened.
    HANDLE handle =
        CreateFileA(name.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                    nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    FileIdentity identity = IdentityOfHandle(handle);
    if (handle != INVALID_HANDLE_VALUE) {
        CloseHandle(handle);
    }
    return identity;
}

#else

namespace {
// Works on a status already fetched, so StatusOfDescriptor gets the identity without asking the
// system again.
FileIdentity IdentityOfStatus(const struct stat& status) {
    FileIdentity identity;
    identity.known = true;
    identity.device = static_cast<uint64_t>(status.st_dev);
    identity.inode = static_cast<uint64_t>(status.st_ino);
    return identity;
}
} // namespace

FileIdentity IdentityOfDescriptor(int fd) {
    struct stat status;
    return fstat(fd, &status) == 0 ? IdentityOfStatus(status) : FileIdentity();
}

FileIdentity IdentityOfName(const std::string& name) {
    struct stat status;
    // stat follows symbolic links, so a link and its target give the same identity; lstat would
    // give the link's own.
    return stat(name.c_str(), &status) == 0 ? IdentityOfStatus(status) : FileIdentity();
}

#endif

namespace {

// The one status query, the same on every platform but for its names.
#if defined(_WIN32)
using StatusBuffer = struct _stati64;
int QueryStatus(int fd, StatusBuffer& status) {
    // The 64-bit form keeps the length right for files of 2 GB and more.
    return _fstati64(fd, &status);
}
constexpr unsigned kKindMask = _S_IFMT, kRegular = _S_IFREG, kCharacter = _S_IFCHR,
                   kFifo = _S_IFIFO;
#else
using StatusBuffer = struct stat;
int QueryStatus(int fd, StatusBuffer& status) {
    return fstat(fd, &status);
}
constexpr unsigned kKindMask = S_IFMT, kRegular = S_IFREG, kCharacter = S_IFCHR, kFifo = S_IFIFO;
#endif

} // namespace

FileStatus StatusOfDescriptor(int fd) {
    FileStatus result;
    StatusBuffer status;
    if (QueryStatus(fd, status) != 0) {
        // The defaults go back unchanged: known is false and mode is 0666.
        return result;
    }
    // The kind is a value within the masked bits, not a set of flags, so it is compared whole
    // below. On common POSIX systems a socket's kind contains the bit of a regular file, and a bit
    // test would confuse them.
    const unsigned kind = static_cast<unsigned>(status.st_mode) & kKindMask;
    result.known = true;
    result.regular = kind == kRegular;
    result.characterDevice = kind == kCharacter;
    result.fifo = kind == kFifo;
    result.length = static_cast<int64_t>(status.st_size);
    // Keeps the nine read, write and execute bits and drops the kind and the set-user-ID,
    // set-group-ID and sticky bits.
    result.mode = static_cast<unsigned>(status.st_mode) & 0777u;
#if defined(_WIN32)
    result.oneLink = true;
    // This is a second query; if it fails, the identity stays unknown while the rest of the status
    // is still known.
    result.identity = IdentityOfDescriptor(fd);
#else
    // An open file whose last name was removed has a count of 0, so it does not count as having
    // one link.
    result.oneLink = status.st_nlink == 1;
    result.identity = IdentityOfStatus(status);
#endif
    return result;
}

bool IsMountPoint(const std::string& name) {
    const std::string folder = FilePath(name).parent_path().u8string();
    const std::string parent = folder.empty() ? "." : folder;
#if defined(__linux__) && defined(STATX_MNT_ID)
    // A file bound over a name of the same file system has the folder's
    // device: only the mount's own number tells them apart.
    struct statx ofFile, ofFolder;
    if (statx(AT_FDCWD, name.c_str(), 0, STATX_MNT_ID, &ofFile) == 0 &&
        statx(AT_FDCWD, parent.c_str(), 0, STATX_MNT_ID, &ofFolder) == 0 &&
        (ofFile.stx_mask & STATX_MNT_ID) && (ofFolder.stx_mask & STATX_MNT_ID)) {
        return ofFile.stx_mnt_id != ofFolder.stx_mnt_id;
    }
#endif
    const FileIdentity file = IdentityOfName(name);
    const FileIdentity dir = IdentityOfName(parent);
    return file.known && dir.known && file.device != dir.device;
}
