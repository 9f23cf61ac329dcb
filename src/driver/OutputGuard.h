// SPDX-License-Identifier: MIT
// Keeps a run from destroying what the user has. Before the first byte is
// written it refuses an output (an image file, a chunk file, the layout
// file) that is one of the inputs (the file list, a listed image) or the
// same file as another output; right before the layout file is opened it
// checks that file again against the image files, which exist by then; and
// after a split image it removes the chunk files of an earlier, longer
// image of the same name, which would otherwise pass for part of this one.
//
// Two names are one file when they lead to the same file on disk (by its
// identity, so hard links, symbolic links and other spellings all count),
// or, when neither exists yet, when they lead to the same name once every
// symbolic link on the way is followed, dangling ones included. Names that
// differ only in the case of their letters are taken as one file then:
// Windows and macOS ignore case, and no user means two files by cd.img and
// CD.IMG.
#pragma once

#include "core/CDBlock.h"

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

struct Settings;

class OutputGuard {
public:
    // The inputs are the file list and every image of atrlist; each one's
    // identity is taken once, here. imageFiles are the files the image goes
    // to (the image name, or every chunk name when splitting).
    OutputGuard(const std::vector<RCPtr<CDBlock>>& atrlist, const Settings& settings,
                const std::vector<std::string>& imageFiles);

    // Before writing: false, with one line printed, when an output would
    // overwrite an input or another output.
    bool OutputsAreSafe() const;

    // Right before the layout file is opened: false, with one line printed,
    // when it is an input or one of the image files that now exist.
    bool LayoutFileIsSafe() const;

    // After a successful split image: removes the regular files named like
    // the chunks that follow the last one written, as long as their numbers
    // run on without a gap, stopping at anything that is an input, the
    // layout file or not a regular file. Prints one line per file.
    void RemoveStaleChunks() const;

private:
    // What a name leads to: a file that exists by its identity, one that
    // does not by its resolved, case-folded name.
    struct FileKey {
        bool exists = false;
        uint64_t device = 0;
        uint64_t inode = 0;
        std::string path;
    };
    static FileKey KeyOf(const std::string& name);
    static bool IsSameFile(const FileKey& a, const FileKey& b);

    bool IsInput(const FileKey& key) const;
    // Prints the refusal for `output` (an "image" or "layout" file) and
    // returns true when it is an input or the same file as one of `others`,
    // the image files given with their keys.
    bool Refuses(const char* what, const std::string& output, const FileKey& key,
                 const std::vector<std::string>& others,
                 const std::vector<FileKey>& otherKeys) const;

    std::vector<std::string> fImageFiles;
    std::string fImageName;
    bool fSplit;
    bool fLayoutRequested;
    std::string fLayoutFileName;
    // Device and inode of every input, where the platform has them, sorted
    // (16 bytes an input, for lists of tens of thousands); the inputs' names
    // otherwise, compared one by one.
    std::vector<std::pair<uint64_t, uint64_t>> fInputIds;
    std::vector<std::string> fInputNames;
};
