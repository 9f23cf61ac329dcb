// SPDX-License-Identifier: MIT
// A folder as the file list: the list its ATR files make, by one rule for
// the command line and the web page alike.
#pragma once

#include <string>
#include <vector>

// Whether `name` is a folder (a symbolic link to one counts).
bool IsFolder(const std::string& name);

// The lines of the file list that the folder `name` stands for: its own
// *.atr files (any case of the extension) in name order, then each of its
// sub-folders the same way, in name order. Names are ordered by their bytes
// (UTF-8 on every system). With `breaks`, a "--" line goes before the files
// of each folder after the first that has any, so that each folder begins a
// partition list of its own; a folder without *.atr files adds nothing.
// Each image line is `name`, a '/' when it does not end in a separator, and
// the file's path below it with '/' between folders. A link to a folder is
// not followed (a link back up would never end); other files, and *.atr
// names that are no regular files, are left out. Returns false and sets
// `unreadable` to the folder that could not be read.
bool FolderList(const std::string& name, bool breaks, std::vector<std::string>& lines,
                std::string& unreadable);
