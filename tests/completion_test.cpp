// SPDX-License-Identifier: MIT
// The bash completion of both programs, driven as bash drives it: the words
// of the command line in COMP_WORDS, the cursor's word in COMP_CWORD, and
// the function registered for the program called; the candidates it leaves
// in COMPREPLY are compared. Skipped where there is no bash.

#include "TestSupport.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace testsupport;

namespace {

// Loads the completion file, calls the function that `complete` registered
// for the program named by the first word, and prints the candidates.
const char kDriver[] = R"(
source "$0" || exit 3
spec=$(complete -p "$1") || exit 4
read -ra parts <<<"$spec"
for ((i = 0; i < ${#parts[@]}; i++)); do
    [[ ${parts[i]} == -F ]] && function=${parts[i + 1]}
done
COMP_WORDS=("$@")
COMP_CWORD=$(($# - 1))
COMPREPLY=()
"$function" "$1" "${COMP_WORDS[COMP_CWORD]}" "${COMP_WORDS[COMP_CWORD - 1]}" || exit 5
((${#COMPREPLY[@]} == 0)) || printf '%s\n' "${COMPREPLY[@]}"
)";

bool HaveBash() {
    return RunCommand("bash -c true").status == 0;
}

struct Case {
    std::vector<std::string> words; // the last one is the word at the cursor
    std::vector<std::string> candidates;
};

void ExpectCandidates(const Case cases[], size_t count) {
    TempDir dir;
    for (const char* name : {"a.atr", "B.ATR", "list.txt", "out.img", "with blank.txt"}) {
        WriteFile(dir / name, "");
    }
    fs::create_directory(dir / "games");
    for (size_t k = 0; k < count; ++k) {
        const Case& c = cases[k];
        std::string command =
            "bash -c " + ShellQuote(kDriver) + " " + ShellQuote(CORVANE_COMPLETION);
        std::string shown;
        for (const std::string& word : c.words) {
            command += " " + ShellQuote(word);
            shown += "[" + word + "]";
        }
        SCOPED_TRACE(shown);
        RunResult r = RunCommand(command, dir.Path().string());
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.err, "");
        EXPECT_EQ(r.Lines(), c.candidates);
    }
}

const std::vector<std::string> kAllFiles = {"B.ATR",    "a.atr",   "games",
                                            "list.txt", "out.img", "with blank.txt"};
const std::vector<std::string> kNone = {};

} // namespace

TEST(Completion, CorvaneOptionsLayoutFileListAndImage) {
    if (!HaveBash()) {
        GTEST_SKIP() << "no bash";
    }
    const Case cases[] = {
        {{"corvane", "-"}, {"-v", "-s", "-l", "-L", "-e", "-h", "--help", "-V", "--version"}},
        {{"corvane", "--"}, {"--help", "--version"}},
        {{"corvane", "-v", "-"}, {"-v", "-s", "-l", "-L", "-e", "-h", "--help", "-V", "--version"}},
        // The file list: every file but ATR images, in any case.
        {{"corvane", ""}, {"games", "list.txt", "out.img", "with blank.txt"}},
        {{"corvane", "-s", "-e", "l"}, {"list.txt"}},
        {{"corvane", "w"}, {"with blank.txt"}},
        // The layout file name is any file, even a word beginning with a minus.
        {{"corvane", "-l", ""}, kAllFiles},
        {{"corvane", "-L", "-"}, kNone},
        {{"corvane", "-l", "lay.txt", "-"},
         {"-v", "-s", "-l", "-L", "-e", "-h", "--help", "-V", "--version"}},
        // The image name; options end at the file list.
        {{"corvane", "-v", "list.txt", ""}, kAllFiles},
        {{"corvane", "-l", "-v", "list.txt", "o"}, {"out.img"}},
        {{"corvane", "list.txt", "-"}, kNone},
        {{"corvane", "list.txt", "out.img", ""}, kNone},
        // Nothing follows help or version.
        {{"corvane", "-h", ""}, kNone},
        {{"corvane", "--version", ""}, kNone},
    };
    ExpectCandidates(cases, std::size(cases));
}

TEST(Completion, InspectorCommandsOptionsAndOperands) {
    if (!HaveBash()) {
        GTEST_SKIP() << "no bash";
    }
    std::vector<std::string> ids;
    for (char row = '1'; row <= '6'; ++row) {
        for (char column = 'A'; column <= 'P'; ++column) {
            ids.push_back(std::string{row, column});
        }
    }
    const Case cases[] = {
        {{"corvane-inspect", ""}, {"verify", "list", "extract", "compare"}},
        {{"corvane-inspect", "c"}, {"compare"}},
        // compare takes two files: the list, then the image.
        {{"corvane-inspect", "compare", ""}, kAllFiles},
        {{"corvane-inspect", "compare", "list.txt", ""}, kAllFiles},
        {{"corvane-inspect", "compare", "list.txt", "out.img", ""}, kNone},
        {{"corvane-inspect", "l"}, {"list"}},
        {{"corvane-inspect", "-"},
         {"-f", "--force", "--chunk-sectors", "--single", "-h", "--help", "-V", "--version", "--"}},
        {{"corvane-inspect", "--c"}, {"--chunk-sectors"}},
        // The number after --chunk-sectors is not completed, nor skipped as a command.
        {{"corvane-inspect", "--chunk-sectors", ""}, kNone},
        {{"corvane-inspect", "--chunk-sectors", "=", ""}, kNone},
        {{"corvane-inspect", "--chunk-sectors", "8", "v"}, {"verify"}},
        {{"corvane-inspect", "--chunk-sectors", "=", "8", "v"}, {"verify"}},
        {{"corvane-inspect", "verify", ""}, kAllFiles},
        {{"corvane-inspect", "list", "-f", ""}, kAllFiles},
        {{"corvane-inspect", "list", "out.img", ""}, kNone},
        // Options may follow the command; after "--" nothing is an option.
        {{"corvane-inspect", "verify", "--v"}, {"--version"}},
        {{"corvane-inspect", "--", "-"}, kNone},
        {{"corvane-inspect", "-f", "extract", "o"}, {"out.img"}},
        {{"corvane-inspect", "extract", "out.img", ""}, kNone},
        {{"corvane-inspect", "extract", "out.img", "1", ""}, ids},
        {{"corvane-inspect", "extract", "out.img", "1", "2"},
         {"2A", "2B", "2C", "2D", "2E", "2F", "2G", "2H", "2I", "2J", "2K", "2L", "2M", "2N", "2O",
          "2P"}},
        {{"corvane-inspect", "extract", "out.img", "1", "6p"}, {"6P"}},
        // The output: ATR files in any case, and directories to go into.
        {{"corvane-inspect", "extract", "out.img", "1", "1A", ""}, {"B.ATR", "a.atr", "games"}},
        {{"corvane-inspect", "extract", "out.img", "1", "1A", "x.atr", ""}, kNone},
        {{"corvane-inspect", "--help", ""}, kNone},
    };
    ExpectCandidates(cases, std::size(cases));
}

// Loading the file for either program registers both.
TEST(Completion, OneFileRegistersBothPrograms) {
    if (!HaveBash()) {
        GTEST_SKIP() << "no bash";
    }
    RunResult r =
        RunCommand("bash -c " + ShellQuote("source \"$0\" && complete -p corvane corvane-inspect") +
                   " " + ShellQuote(CORVANE_COMPLETION));
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.Lines(),
              (std::vector<std::string>{"complete -F _corvane corvane",
                                        "complete -F _corvane_inspect corvane-inspect"}));
}
