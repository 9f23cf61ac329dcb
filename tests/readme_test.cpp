// SPDX-License-Identifier: MIT
// The examples of README.md and HACKING.md, run as shown. Every fenced block
// of either file that begins with a "$ " line is a session, however deep it
// is indented (in a list item too): each "$ " line is
// a command, run by the shell in the folder of the demo build, and the lines
// after it are its output (standard output, then standard error). A line
// "..." stands for any number of lines. The sessions of both files run in one
// folder, README.md's first. So an example cannot drift from the programs.
// An example that names a path outside that folder is refused, not run.

#include "TestSupport.h"

#include <gtest/gtest.h>

#include <cctype>
#include <string>
#include <vector>

using namespace testsupport;

namespace {

struct Command {
    std::string file;
    int line; // in the file, from 1
    std::string text;
    std::vector<std::string> output;
};

// The text of a line inside a fenced block: the line without the blanks
// that indent the block's opening fence (a block inside a list item is
// indented as deep as the item's text).
std::string Unindented(const std::string& line, size_t indent) {
    size_t strip = 0;
    while (strip < indent && strip < line.size() && line[strip] == ' ') {
        ++strip;
    }
    return line.substr(strip);
}

void AddCommands(const std::string& file, std::vector<Command>& commands) {
    std::vector<std::string> lines = SplitLines(ReadFile(CORVANE_SOURCE_DIR "/" + file));
    bool inBlock = false;
    bool session = false;
    size_t indent = 0; // of the open block's fence
    for (size_t i = 0; i < lines.size(); ++i) {
        const size_t blanks = lines[i].find_first_not_of(' ');
        const bool fence = blanks != std::string::npos && lines[i].compare(blanks, 3, "```") == 0;
        if (fence && !inBlock) {
            inBlock = true;
            indent = blanks;
            session = i + 1 < lines.size() && Unindented(lines[i + 1], indent).rfind("$ ", 0) == 0;
            continue;
        }
        if (fence && inBlock) {
            inBlock = false;
            session = false;
            continue;
        }
        const std::string line = Unindented(lines[i], indent);
        if (session && line.rfind("$ ", 0) == 0) {
            commands.push_back({file, static_cast<int>(i + 1), line.substr(2), {}});
        } else if (session) {
            commands.back().output.push_back(line);
        }
    }
    EXPECT_FALSE(inBlock) << file << ": a fenced block is never closed";
}

// The path in `command` that reaches outside the folder the examples run
// in, or "" when there is none: a word (quotes dropped, split at blanks and
// at the shell's operators) that starts at the root or the home directory,
// climbs with "..", holds a variable (whose value could be anywhere), or
// gives such a path as a value (dd's of=/dev/...).
// The tests run as root, so an example that writes there (a burner's
// device, a system file) must never be run by this test.
std::string PathOutsideTheFolder(const std::string& command) {
    std::vector<std::string> words(1);
    for (char c : command) {
        if (std::string(" \t|;&<>()`").find(c) != std::string::npos) {
            words.emplace_back();
        } else if (c != '\'' && c != '"') {
            words.back() += c;
        }
    }
    for (const std::string& word : words) {
        const size_t value = word.find('=');
        for (const std::string& path :
             {word, value == std::string::npos ? std::string() : word.substr(value + 1)}) {
            const size_t dollar = path.find('$');
            const bool variable = dollar != std::string::npos && dollar + 1 < path.size() &&
                                  (std::isalpha(static_cast<unsigned char>(path[dollar + 1])) ||
                                   path[dollar + 1] == '{' || path[dollar + 1] == '_');
            if (!path.empty() &&
                (path[0] == '/' || path[0] == '~' || variable || path == ".." ||
                 path.rfind("../", 0) == 0 || path.find("/..") != std::string::npos)) {
                return path;
            }
        }
    }
    return "";
}

// Whether `actual` from index a on matches `expected` from index e on.
bool Matches(const std::vector<std::string>& expected, size_t e,
             const std::vector<std::string>& actual, size_t a) {
    if (e == expected.size()) {
        return a == actual.size();
    }
    if (expected[e] == "...") {
        for (size_t skip = a; skip <= actual.size(); ++skip) {
            if (Matches(expected, e + 1, actual, skip)) {
                return true;
            }
        }
        return false;
    }
    return a < actual.size() && actual[a] == expected[e] && Matches(expected, e + 1, actual, a + 1);
}

} // namespace

TEST(Readme, EveryExampleRunsAsShown) {
#if defined(_WIN32)
    GTEST_SKIP() << "the examples are shell sessions";
#endif
    std::vector<Command> commands;
    AddCommands("README.md", commands);
    AddCommands("HACKING.md", commands);
    ASSERT_GE(commands.size(), 8u);
    // The demo directory, made as the demo preset makes it.
    TempDir dir;
    const std::string cwd = dir.Path().string();
    ASSERT_EQ(RunCommand(ShellQuote(CORVANE_SAMPLES_BINARY) + " .", cwd).status, 0);
    ASSERT_EQ(RunCorvane({"-v", "-l", "layout.txt", "samples.txt", "demo.img"}, cwd).status, 0);
    const std::string path = "PATH=" +
                             ShellQuote(fs::path(CORVANE_BINARY).parent_path().string() + ":" +
                                        fs::path(CORVANE_INSPECT_BINARY).parent_path().string()) +
                             ":\"$PATH\"; export PATH; ";
    // Each command runs in a shell of its own; "$?" in one is the status of
    // the command before it, as at the reader's shell.
    int status = 0;
    for (const Command& command : commands) {
        SCOPED_TRACE(command.file + " line " + std::to_string(command.line) + ": " + command.text);
        const std::string outside = PathOutsideTheFolder(command.text);
        if (!outside.empty()) {
            ADD_FAILURE() << "not run: the example names " << outside
                          << ", outside the folder the examples run in";
            continue;
        }
        RunResult r = RunCommand(
            path + "(exit " + std::to_string(status) + "); { " + command.text + "; }", cwd);
        status = r.status;
        std::vector<std::string> actual = SplitLines(r.out + r.err);
        EXPECT_TRUE(Matches(command.output, 0, actual, 0)) << r.out << r.err;
    }
}
