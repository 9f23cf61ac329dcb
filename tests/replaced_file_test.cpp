// SPDX-License-Identifier: MIT
// ReplacedFile: an output is written beside its final name and renamed over
// it only when complete; a failure or a signal leaves what was there.

#include "TestSupport.h"

#include "core/ReplacedFile.h"

#include <gtest/gtest.h>

#include <csignal>
#include <cstring>
#include <functional>
#include <map>
#include <string>

#if defined(_WIN32)
#include <process.h>
#else
#include <sys/stat.h>
#include <unistd.h>
#endif

using namespace testsupport;

namespace {

// Drives ReplacedFile over files in a fresh TempDir and compares the whole folder afterwards, so a
// stray temporary or placeholder fails a test just as wrong content does. The usual path is to
// prepare what stands under a name, open a ReplacedFile on it, write through WriteAll, then commit
// or let the object go out of scope, and read the folder back with Contents. The two signal tests
// write in a child process and look at the folder from the parent. They and the tests of links and
// permission bits are left out on Windows.
int ThisProcess() {
#if defined(_WIN32)
    return _getpid();
#else
    return static_cast<int>(getpid());
#endif
}

// Begin, the write and End run in that order, and the first failure ends the chain: a null stream
// is never written to, and a short write returns false without calling End. Success doesn't
// publish the text; the caller still has to call Commit.
bool WriteAll(ReplacedFile& file, const std::string& text) {
    std::FILE* stream = file.Begin();
    return stream && std::fwrite(text.data(), 1, text.size(), stream) == text.size() && file.End();
}

// What a folder holds: each name with its content.
std::map<std::string, std::string> Contents(const TempDir& dir) {
    std::map<std::string, std::string> files;
    for (const std::string& name : DirectoryEntries(dir.Path())) {
        std::error_code ec;
        fs::path path = dir.Path() / FilePath(name);
        // The overload with an error code doesn't throw. The check follows links, so a folder or a
        // dangling link gets the marker instead of being read.
        files[name] = fs::is_regular_file(path, ec) ? ReadFile(path.u8string()) : "<not a file>";
    }
    return files;
}

TEST(ReplacedFileTest, CommittedOrNotTheFolderHoldsOldOrNewAndNothingElse) {
    struct Case {
        const char* label;
        bool existed;
        bool commit;
        int leftovers = 0; // temporaries of an earlier run with this process number
    };
    const Case cases[] = {
        // A run that died (a crash, a power cut) leaves its temporary, named
        // with its process number; a later run given the same number steps
        // past it, and leaves it be. First, while no temporary was named yet.
        {"old file, committed, beside leftover temporaries", true, true, 30},
        {"new name, committed", false, true},
        {"new name, discarded", false, false},
        {"old file, committed", true, true},
        {"old file, discarded", true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        TempDir dir;
        const std::string name = dir / "cd.img";
        if (c.existed) {
            WriteFile(name, "old image");
        }
        std::map<std::string, std::string> leftovers;
        // For process 4711 the names run from cd.img.4711-1.tmp to cd.img.4711-30.tmp.
        for (int n = 1; n <= c.leftovers; ++n) {
            const std::string leftover =
                "cd.img." + std::to_string(ThisProcess()) + "-" + std::to_string(n) + ".tmp";
            WriteFile(dir / leftover, "leftover");
            leftovers[leftover] = "leftover";
        }
        {
            // The inner scope ends before the folder is read again. The discarded rows never call
            // Discard, so there the destructor alone has to clean up.
            ReplacedFile file(name);
            ASSERT_TRUE(file.IsOpen());
            EXPECT_EQ(file.Existed(), c.existed);
            EXPECT_FALSE(file.WritesInPlace());
            ASSERT_TRUE(WriteAll(file, "new image"));
            // While it is written the final name holds what it held (an
            // empty placeholder for a new name) and one temporary is beside it.
            std::map<std::string, std::string> during = Contents(dir);
            // The first row expects 2 + 30 = 32 entries. A new name gives 2 as well, since its
            // placeholder counts.
            EXPECT_EQ(during.size(), 2u + leftovers.size());
            // Indexing the map adds an empty entry for a missing name, so the count above, taken
            // first, is what proves that the placeholder exists.
            EXPECT_EQ(during["cd.img"], c.existed ? "old image" : "");
            if (c.commit) {
                EXPECT_TRUE(file.Commit());
            }
        }
        std::map<std::string, std::string> after = Contents(dir);
        // Leftovers are expected back untouched in every outcome. A new name that is discarded
        // adds nothing, so that row expects an empty folder.
        std::map<std::string, std::string> expected = leftovers;
        if (c.commit) {
            expected["cd.img"] = "new image";
        } else if (c.existed) {
            expected["cd.img"] = "old image";
        }
        EXPECT_EQ(after, expected);
    }
}

TEST(ReplacedFileTest, NamesThatLeadToNoFileAreNotOpened) {
    TempDir dir;
    fs::create_directory(dir.Path() / "games");
    for (const std::string& name :
         {std::string(), dir / "games", dir / "games/", dir / "missing/cd.img"}) {
        SCOPED_TRACE(name);
        ReplacedFile file(name);
        EXPECT_FALSE(file.IsOpen());
        // An object that didn't open still answers calls: Begin gives null and Commit gives false.
        EXPECT_EQ(file.Begin(), nullptr);
        EXPECT_FALSE(file.Commit());
    }
    // A refused name leaves no temporary behind, and the missing folder isn't created.
    EXPECT_EQ(DirectoryEntries(dir.Path()), std::set<std::string>{"games"});
}

TEST(ReplacedFileTest, ANameThatLeadsElsewhereByCommitIsNotReplaced) {
    TempDir dir;
    const std::string name = dir / "cd.img";
    WriteFile(name, "old image");
    ReplacedFile file(name);
    ASSERT_TRUE(WriteAll(file, "new image"));
    // Another program puts a file of its own under the name meanwhile.
    fs::rename(FilePath(name), dir.Path() / "moved.img");
    WriteFile(name, "someone else's");
    // The name exists again, but it leads to another file than the one found at opening, so
    // existence alone can't be the test for going ahead.
    EXPECT_FALSE(file.Commit());
    // The object is still alive here, so its temporary has to be dropped explicitly before the
    // folder is compared.
    file.Discard();
    std::map<std::string, std::string> expected = {{"cd.img", "someone else's"},
                                                   {"moved.img", "old image"}};
    EXPECT_EQ(Contents(dir), expected);
}

TEST(ReplacedFileTest, IdentityComesFromTheFileAndMatchesEveryNameOfIt) {
    TempDir dir;
    const std::string name = dir / "cd.img";
    WriteFile(name, "old image");
    ReplacedFile file(name);
    ASSERT_TRUE(file.IsOpen());
    EXPECT_TRUE(IsSameFile(file.GetIdentity(), IdentityOfName(name)));
    // Equal content in a second file must not count as the same file.
    WriteFile(dir / "other.img", "old image");
    EXPECT_FALSE(IsSameFile(file.GetIdentity(), IdentityOfName(dir / "other.img")));
    // Default identities match nothing, not even each other, so two unknowns are never taken for
    // one file.
    EXPECT_FALSE(IsSameFile(FileIdentity(), FileIdentity()));
}

#if !defined(_WIN32)

TEST(ReplacedFileTest, LinksAndPermissions) {
    struct Case {
        const char* label;
        std::function<void(const TempDir&)> setUp;
        bool copiesBack; // written beside, then copied into the file itself
        // name -> content afterwards, "->x" for a link to x
        std::map<std::string, std::string> after;
    };
    const Case cases[] = {
        {"a link to a file in another folder: the file is replaced, the link stays",
         [](const TempDir& dir) {
             fs::create_directory(dir.Path() / "sub");
             WriteFile(dir / "sub/real.img", "old image");
             fs::create_symlink("sub/real.img", dir.Path() / "cd.img");
         },
         false,
         {{"cd.img", "->sub/real.img"}, {"sub/real.img", "new image"}}},
        {"a chain of links: the file at its end is replaced, every link stays",
         [](const TempDir& dir) {
             fs::create_directory(dir.Path() / "sub");
             WriteFile(dir / "sub/real.img", "old image");
             fs::create_symlink("l1", dir.Path() / "cd.img");
             fs::create_symlink("l2", dir.Path() / "l1");
             fs::create_symlink("sub/l3", dir.Path() / "l2");
             // A relative target counts from the folder of its link, so this one leads to
             // sub/real.img, not to real.img beside cd.img.
             fs::create_symlink("real.img", dir.Path() / "sub/l3");
         },
         false,
         {{"cd.img", "->l1"},
          {"l1", "->l2"},
          {"l2", "->sub/l3"},
          {"sub/l3", "->real.img"},
          {"sub/real.img", "new image"}}},
        {"a link that dangles: its target is created",
         [](const TempDir& dir) {
             fs::create_directory(dir.Path() / "sub");
             fs::create_symlink("sub/new.img", dir.Path() / "cd.img");
         },
         false,
         {{"cd.img", "->sub/new.img"}, {"sub/new.img", "new image"}}},
        {"a file with two hard links: copied back into it, both names see it",
         [](const TempDir& dir) {
             // The old text has 17 characters and the new one 9; copying back without cutting the
             // file would leave ", longer" at its end.
             WriteFile(dir / "cd.img", "old image, longer");
             // A rename over cd.img would part the two names and leave the old image under
             // twin.img, hence the copy back.
             fs::create_hard_link(dir.Path() / "cd.img", dir.Path() / "twin.img");
         },
         true,
         {{"cd.img", "new image"}, {"twin.img", "new image"}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        TempDir dir;
        c.setUp(dir);
        {
            ReplacedFile file(dir / "cd.img");
            ASSERT_TRUE(file.IsOpen());
            EXPECT_FALSE(file.WritesInPlace());
            EXPECT_EQ(file.CopiesBack(), c.copiesBack);
            ASSERT_TRUE(WriteAll(file, "new image"));
            ASSERT_TRUE(file.Commit());
        }
        std::map<std::string, std::string> seen;
        for (const auto& entry : fs::recursive_directory_iterator(dir.Path())) {
            std::string relative = entry.path().lexically_relative(dir.Path()).string();
            // Links are tested first because is_regular_file follows them and would report a link
            // to a file as the file. Folders match neither branch and stay out of the map, while a
            // temporary left in sub would show up.
            if (entry.is_symlink()) {
                seen[relative] = "->" + fs::read_symlink(entry.path()).string();
            } else if (entry.is_regular_file()) {
                seen[relative] = ReadFile(entry.path().string());
            }
        }
        EXPECT_EQ(seen, c.after);
    }
}

TEST(ReplacedFileTest, AReplacedFileKeepsItsPermissionBits) {
    for (mode_t mode : {mode_t(0600), mode_t(0640), mode_t(0755)}) {
        TempDir dir;
        const std::string name = dir / "cd.img";
        WriteFile(name, "old image");
        // Set explicitly, since the mode a new file gets depends on the umask.
        chmod(name.c_str(), mode);
        ReplacedFile file(name);
        ASSERT_TRUE(WriteAll(file, "new image"));
        ASSERT_TRUE(file.Commit());
        struct stat status;
        ASSERT_EQ(stat(name.c_str(), &status), 0);
        // The mask drops the file type: 0100640 becomes 0640.
        EXPECT_EQ(status.st_mode & 0777, mode);
    }
}

// A signal during writing removes the temporary and the placeholder and
// ends the process by that signal; what was under the name stays.
TEST(ReplacedFileTest, ASignalLeavesWhatWasThere) {
    for (int signal : {SIGINT, SIGTERM, SIGHUP}) {
        for (bool existed : {false, true}) {
            SCOPED_TRACE(std::to_string(signal) + (existed ? " old file" : " new name"));
            TempDir dir;
            const std::string name = dir / "cd.img";
            if (existed) {
                WriteFile(name, "old image");
            }
            // The block runs in a child process. The flush puts half an image on disk before the
            // signal, and death by signal runs no destructor, so the cleanup has to happen in the
            // signal's handling. If the signal didn't end the child, _Exit(0) would, and the check
            // for death by signal would fail.
            EXPECT_EXIT(
                {
                    ReplacedFile file(name);
                    std::FILE* stream = file.Begin();
                    std::fputs("half an image", stream);
                    std::fflush(stream);
                    std::raise(signal);
                    std::_Exit(0);
                },
                ::testing::KilledBySignal(signal), "");
            // Without an old file the map stays empty: the placeholder has to be gone too.
            std::map<std::string, std::string> expected;
            if (existed) {
                expected["cd.img"] = "old image";
            }
            EXPECT_EQ(Contents(dir), expected);
        }
    }
}

// Held signals wait for the end of the renames.
TEST(ReplacedFileTest, HeldSignalsArriveAfterTheRenames) {
    TempDir dir;
    const std::string first = dir / "cd.img.000";
    const std::string second = dir / "cd.img.001";
    // SIGTERM is raised before either commit but takes effect only when the holder goes out of
    // scope. Arriving at once, it would end the child with neither chunk in place; between the
    // commits, with only the first. Reaching _exit(0) fails the test.
    EXPECT_EXIT(
        {
            ReplacedFile a(first);
            ReplacedFile b(second);
            WriteAll(a, "chunk 0");
            WriteAll(b, "chunk 1");
            {
                ReplacedFile::HeldSignals held;
                std::raise(SIGTERM);
                a.Commit();
                b.Commit();
            } // the signal arrives here
            _exit(0);
        },
        ::testing::KilledBySignal(SIGTERM), "");
    // Both chunks complete and no temporaries: the two renames were finished when the signal ended
    // the child.
    std::map<std::string, std::string> expected = {{"cd.img.000", "chunk 0"},
                                                   {"cd.img.001", "chunk 1"}};
    EXPECT_EQ(Contents(dir), expected);
}

#endif

} // namespace
