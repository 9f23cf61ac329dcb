// SPDX-License-Identifier: MIT
// FileIdentity: the one place that asks the system about a file's identity
// and status, for inputs and outputs alike, on every platform.
//
// What makes a file the file it is, whatever name leads to it: the device
// and inode number on POSIX systems, the volume serial number and file index
// on Windows. Two names (hard links, symbolic links, /dev/fd/N, a bind
// mount, a name in other letter case on a file system that ignores case)
// lead to one file exactly when their identities are known and equal.
#pragma once

#include <cstdint>
#include <string>

struct FileIdentity {
    bool known = false;
    uint64_t device = 0;
    uint64_t inode = 0;
};

// True when both are known and name the same file.
inline bool IsSameFile(const FileIdentity& a, const FileIdentity& b) {
    return a.known && b.known && a.device == b.device && a.inode == b.inode;
}

// The identity of the file open as descriptor `fd` (a C runtime descriptor
// on Windows); unknown when the descriptor is not open.
FileIdentity IdentityOfDescriptor(int fd);

// The identity of the file that `name` leads to, every symbolic link
// followed; unknown when there is none.
FileIdentity IdentityOfName(const std::string& name);

// True when `name` (its links followed already) is a mount point: another
// file system, or another mount of the same one (a file bound over the name
// with mount --bind), begins there, so its folder's entry is hidden and
// cannot be renamed over. Linux asks for the mounts themselves; elsewhere a
// device that differs from the folder's is the sign.
bool IsMountPoint(const std::string& name);

// One status query of the file open as descriptor `fd`: its kind, length,
// permission bits, whether it has a single name, and its identity (on
// Windows asked of the file's handle, as the status has no inode there).
// `known` is false when the descriptor is not open.
struct FileStatus {
    bool known = false;
    bool regular = false;
    bool characterDevice = false;
    bool fifo = false;
    int64_t length = 0;
    unsigned mode = 0666u; // permission bits
    // Windows' status always gives one link; a hard-linked file is rare
    // enough there to be treated like any other.
    bool oneLink = false;
    FileIdentity identity;
};
FileStatus StatusOfDescriptor(int fd);
