// SPDX-License-Identifier: MIT
// The program: options, the file list phase, then the image phase (ImageRun).
#include "driver/corvane.h"

#include "blocks/AtrFile.h"
#include "blocks/Separator.h"
#include "core/ErrorObject.h"
#include "core/FileListInput.h"
#include "core/FileListReader.h"
#include "core/FolderList.h"
#include "driver/CheckAhead.h"
#include "driver/Console.h"
#include "driver/ImageRun.h"
#include "driver/ListGrouping.h"
#include "driver/Settings.h"

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <deque>
#include <fcntl.h>
#include <filesystem>
#include <memory>
#include <sstream>
#include <system_error>

#if defined(_WIN32)
#include <io.h>
#else
#include <unistd.h>
#endif

namespace {

// The images a helper of the check phase checks at a time: enough that a
// hand-over costs little beside the checks it carries, few enough that the
// helpers share a window of lines read ahead evenly.
constexpr size_t kCheckBatch = 8;

// The images of an open list checked, with the helpers that check ahead
// unless its lines are typed at a terminal; returns the lines left out.
int CheckListedImages(std::istream& list, bool typed, std::vector<RCPtr<CDBlock>>& atrlist,
                      int& num_images, int& num_lists, std::vector<FileIdentity>* inputs,
                      std::vector<ListedName>* missing, const LeftOutLine& report,
                      const char* listName);

// A folder given as the list: the list its images make (FolderList.h),
// shown with -v, then checked as a list file's lines are. As ReadFileList
// below, true when a folder of it cannot be read.
bool ReadFolderAsList(const std::string& folder, bool show, std::vector<RCPtr<CDBlock>>& atrlist,
                      int& num_images, int& num_lists, int* num_left_out,
                      std::vector<FileIdentity>* inputs, std::vector<ListedName>* missing,
                      const LeftOutLine& report);

// A line left out, handed to `report`, or, when there is none, reported on
// standard output.
void ReportLeftOut(const LeftOutLine& report, const FileListReader::Line& line,
                   const std::string& reason) {
    if (report) {
        report(line, reason);
    } else {
        PrintLine(line.text + " : " + reason);
    }
}

} // namespace

bool ReadFileList(const char* fileListName, std::vector<RCPtr<CDBlock>>& atrlist, int& num_images,
                  int& num_lists, int* num_left_out, std::vector<FileIdentity>* inputs,
                  std::vector<ListedName>* missing, bool showFolderList,
                  const LeftOutLine& leftOutLine) {
    num_images = 0;
    num_lists = 0;
    if (IsFolder(fileListName)) {
        return ReadFolderAsList(fileListName, showFolderList, atrlist, num_images, num_lists,
                                num_left_out, inputs, missing, leftOutLine);
    }
    // Binary, as FileListReader wants it; "-" is standard input.
    FileListInput list(fileListName);
    if (!list.IsOpen()) {
        PrintLine(std::string("cannot open ") + fileListName);
        return true;
    }
    const bool typed = list.FromStandardInput() && FileListInput::StandardInputIsTerminal();
    if (typed) {
        PrintLine(FileListInput::TerminalNotice());
    }
    if (inputs) {
        inputs->push_back(list.FromStandardInput() ? FileListInput::StandardInputIdentity()
                                                   : IdentityOfName(fileListName));
    }
    int leftOut = CheckListedImages(list.Stream(), typed, atrlist, num_images, num_lists, inputs,
                                    missing, leftOutLine, fileListName);
    if (num_left_out) {
        *num_left_out = leftOut;
    }
    return false;
}

namespace {

int CheckListedImages(std::istream& list, bool typed, std::vector<RCPtr<CDBlock>>& atrlist,
                      int& num_images, int& num_lists, std::vector<FileIdentity>* inputs,
                      std::vector<ListedName>* missing, const LeftOutLine& report,
                      const char* listName) {
    // An image's check: its block, or null with `error` set; a run that
    // cannot open any image at all ends.
    auto checkFile = [](const RCPtr<AtrFile>& image, std::string& error) {
        try {
            image->CheckFile();
            return RCPtr<CDBlock>(image);
        } catch (DescriptorLimitError&) {
            throw; // no image of the list could be checked: the run ends
        } catch (ErrorObject& failure) {
            error = failure.GetMessage();
            return RCPtr<CDBlock>();
        }
    };
    auto check = [checkFile](const std::string& path, std::string& error) {
        return checkFile(RCPtr<AtrFile>(new AtrFile(path.c_str(), AtrFile::Unchecked())), error);
    };
    // Ahead, the block is made here and checked by a helper. The task
    // holds the only reference until its result is taken, and hands it
    // over with the result: the count is touched by one thread at a time.
    auto prepare = [checkFile](const std::string& path) -> CheckAhead::Task {
        RCPtr<AtrFile> image(new AtrFile(path.c_str(), AtrFile::Unchecked()));
        return [checkFile, image](std::string& error) { return checkFile(image, error); };
    };
    // A line left out is still an input when it names a file, whatever the
    // reason (a line refused for its length or its UTF-16 names one too):
    // no output may be written over it. One that names no file is kept by
    // its name: an output of that name would be read as that line's image
    // by the list's next run.
    auto leftOutLine = [inputs, missing, &report](const FileListReader::Line& line,
                                                  const std::string& reason) {
        ReportLeftOut(report, line, reason);
        const std::string& name = line.Name();
        if (name.empty()) {
            return;
        }
        const FileIdentity identity = IdentityOfName(name);
        if (identity.known && inputs) {
            inputs->push_back(identity);
        } else if (!identity.known && missing) {
            missing->push_back(ListedName{name, line.number});
        }
    };
    // Lines typed at a terminal are answered one by one, as they come: no
    // line is read before the one before it has been handled.
    std::unique_ptr<CheckAhead> checkAhead;
    if (!typed && CheckAhead::Helpers() > 0) {
        checkAhead.reset(
            new CheckAhead(CheckAhead::Helpers(), prepare, CheckAhead::Pace::kWoken, kCheckBatch));
    }
    return CheckListLines(list, atrlist, num_images, num_lists, check, checkAhead.get(),
                          leftOutLine, listName);
}

bool ReadFolderAsList(const std::string& folder, bool show, std::vector<RCPtr<CDBlock>>& atrlist,
                      int& num_images, int& num_lists, int* num_left_out,
                      std::vector<FileIdentity>* inputs, std::vector<ListedName>* missing,
                      const LeftOutLine& report) {
    std::vector<std::string> lines;
    std::string unreadable;
    if (!FolderList(folder, true, lines, unreadable)) {
        PrintLine("cannot open " + unreadable);
        return true;
    }
    if (lines.empty()) {
        PrintLine("no .atr files in " + folder + " or its sub-folders");
    } else if (show) {
        PrintLine("file list made from the folder " + folder + ":");
    }
    std::string text;
    for (const std::string& line : lines) {
        if (show) {
            PrintLine(line);
        }
        text += line + '\n';
    }
    std::istringstream made(text);
    const int leftOut = CheckListedImages(made, false, atrlist, num_images, num_lists, inputs,
                                          missing, report, nullptr);
    if (num_left_out) {
        *num_left_out = leftOut;
    }
    return false;
}

} // namespace

int CheckListLines(std::istream& list, std::vector<RCPtr<CDBlock>>& atrlist, int& num_images,
                   int& num_lists, const ImageOpener& openImage, CheckAhead* checkAhead,
                   const LeftOutLine& leftOutLine, const char* listName) {
    num_images = 0;
    num_lists = 0;
    int leftOut = 0;
    // Every line that is reported is left out of the image; -e counts them.
    auto leaveOut = [&](const FileListReader::Line& line, const std::string& reason) {
        ReportLeftOut(leftOutLine, line, reason);
        ++leftOut;
    };
    ListGrouping lists;
    FileListReader reader(list);
    // A read error here is met again at the first line, which ends the list.
    bool isAtrImage = false;
    try {
        isAtrImage = listName && reader.StartsWithAtrSignature();
    } catch (const std::exception&) {
    }
    if (isAtrImage) {
        PrintLine(FileListInput::AtrImageNotice(listName));
    }
    // Each line is handled before the next is read, until the checks are
    // seen waiting for the disk (a few in a row slower than any check of a
    // file in memory) or the list is seen to be a long one; then the check
    // ahead starts: the lines are read up to kAhead ahead of the one being
    // handled and their images checked by the helpers meanwhile, in batches.
    // Every line is still handled here, in list order, with its image's
    // result. A short list is checked on this thread alone: starting the
    // helpers would take longer than its checks.
    constexpr size_t kAhead = 512;
    constexpr int kSlowChecksBeforeCheckAhead = 4;
    constexpr int kChecksBeforeCheckAhead = 64;
    const auto kSlowCheck = std::chrono::microseconds(40);
    int slowChecks = 0;
    int checks = 0;
    size_t window = checkAhead && checkAhead->IsStarted() ? kAhead : 1;
    // A read error midway (a stream buffer throws it) ends the list as its
    // end does.
    auto next = [&reader](FileListReader::Line& line) {
        try {
            return reader.Next(line);
        } catch (const std::exception&) {
            return false;
        }
    };
    std::deque<FileListReader::Line> pending;
    bool more = true;
    for (;;) {
        // Refilled by half a window at a time, so that the helpers are woken
        // once for many lines, not once a line.
        if (more && pending.size() <= window / 2) {
            while (more && pending.size() < window) {
                FileListReader::Line read;
                more = next(read);
                if (!more) {
                    break;
                }
                if (window > 1 && !read.isBreak && !read.Refused()) {
                    checkAhead->Add(read.text);
                }
                pending.push_back(std::move(read));
            }
            if (window > 1) {
                checkAhead->Wake();
            }
        }
        if (pending.empty()) {
            break;
        }
        const FileListReader::Line line = std::move(pending.front());
        pending.pop_front();
        const std::string& text = line.text;
        if (line.isBreak) {
            atrlist.push_back(Separator::GetInstance());
            lists.Break();
            continue;
        }
        if (line.Refused()) {
            leaveOut(line, line.Refusal());
            continue;
        }
        std::string error;
        RCPtr<CDBlock> image;
        if (window > 1) {
            image = checkAhead->Take(error);
        } else {
            const auto start = std::chrono::steady_clock::now();
            image = openImage(text, error);
            const bool slow = std::chrono::steady_clock::now() - start > kSlowCheck;
            slowChecks = slow ? slowChecks + 1 : 0;
            ++checks;
            // Every line read so far has been handled: from the next line on,
            // each image goes to the helpers.
            if (checkAhead &&
                (slowChecks == kSlowChecksBeforeCheckAhead || checks == kChecksBeforeCheckAhead)) {
                checkAhead->Start();
                window = kAhead;
            }
        }
        if (image.IsNull()) {
            leaveOut(line, error + line.EncodingHint());
            continue;
        }
        atrlist.push_back(image);
        ++num_images;
        lists.AddImage();
    }
    num_lists = lists.Lists();
    return leftOut;
}

namespace {

// No output may become standard input, output or error: each of them that
// is closed is opened on the null device. A reader of standard output that
// goes away (`| head`, a pager) must not end the run either: the image is
// finished, and the status reports the image. A write beyond the file size
// limit (ulimit -f) is a failed write like a full disk, not a signal that
// would end the run before it can remove what it wrote.
void SecureStandardStreams() {
#if defined(_WIN32)
    for (int fd = 0; fd < 3; ++fd) {
        if (_get_osfhandle(fd) == -1 || _get_osfhandle(fd) == -2) {
            int null = _open("NUL", fd == 0 ? _O_RDONLY : _O_WRONLY);
            if (null >= 0 && null != fd) {
                _dup2(null, fd);
                _close(null);
            }
        }
    }
#else
    for (int fd = 0; fd < 3; ++fd) {
        if (fcntl(fd, F_GETFD) == -1 && errno == EBADF) {
            // The lowest free descriptor: this one.
            int null = open("/dev/null", fd == 0 ? O_RDONLY : O_WRONLY);
            if (null >= 0 && null != fd) {
                dup2(null, fd);
                close(null);
            }
        }
    }
    std::signal(SIGPIPE, SIG_IGN);
    std::signal(SIGXFSZ, SIG_IGN);
#endif
}

// For -h and -V, whose only product is their text: 1 when it could not be
// written.
int TextStatus() {
    return std::fflush(stdout) == 0 && !std::ferror(stdout) ? 0 : 1;
}

} // namespace

int CorvaneMain(int argc, const char* const* argv) {
    SecureStandardStreams();
    // The banner opens every run except -h and -V, which print their answer
    // alone; reading the options prints nothing, so it can come first.
    Settings settings;
    int arg = 1;
    for (; arg < argc && argv[arg][0] == '-'; ++arg) {
        // The two long names usual for help and version; any other argument
        // counts by its first letter after the minus only. A lone "-" is no
        // option but the file list operand: standard input.
        const std::string option = argv[arg];
        if (option == FileListInput::kStandardInput) {
            break;
        }
        const char letter = option == "--help" ? 'h' : option == "--version" ? 'V' : option[1];
        switch (letter) {
        case 'h':
            PrintUsage();
            return TextStatus();
        case 'V':
            PrintVersion();
            return TextStatus();
        case 'l':
        case 'L':
            if (arg + 1 >= argc) {
                PrintBanner();
                PrintUsage();
                return 1;
            }
            settings.layoutRequested = true;
            settings.layoutFullPaths = letter == 'l';
            settings.layoutFileName = argv[++arg];
            break;
        case 'e':
            settings.stopOnLeftOut = true;
            break;
        case 's':
            settings.split = true;
            break;
        case 'v':
            settings.verbose = true;
            break;
        default:
            PrintBanner();
            PrintLine("illegal option " + option);
            PrintUsage();
            return 1;
        }
    }
    PrintBanner();
    const int operands = argc - arg;
    if (operands != 2) {
        // Most often the images themselves, as a shell expands *.atr.
        if (operands > 2) {
            PrintLine(std::to_string(operands) +
                      " operands given, 2 expected (the file list, the image name): the images "
                      "go in a list file, on standard input (-) or in a folder");
        }
        PrintUsage();
        return 1;
    }
    settings.fileListName = argv[arg];
    settings.imageName = argv[arg + 1];

    std::vector<RCPtr<CDBlock>> atrlist;
    int num_images = 0;
    int num_lists = 0;
    int num_left_out = 0;
    std::vector<FileIdentity> inputs;
    std::vector<ListedName> missing;
    PrintLine("checking images...");
    try {
        ReadFileList(settings.fileListName.c_str(), atrlist, num_images, num_lists, &num_left_out,
                     &inputs, &missing, settings.verbose);
    } catch (DescriptorLimitError& error) {
        PrintLine(error.GetMessage());
        return 1;
    }
    // The list grew by doubling; what it holds stays to the end of the run.
    atrlist.shrink_to_fit();
    if (num_images == 0) {
        PrintLine("no valid ATR images found, exiting");
        return 1;
    }
    if (settings.verbose) {
        PrintLine("");
        PrintLine("found " + std::to_string(num_images) + " ATR images, need " +
                  std::to_string(num_lists) + " partition list(s)");
    }
    if (settings.stopOnLeftOut && num_left_out > 0) {
        PrintLine(std::to_string(num_left_out) + " image(s) left out, nothing written (-e)");
        return 1;
    }
    const int status = BuildImage(atrlist, num_lists, settings, inputs, missing);
    // The reports of the lines left out may have scrolled away by now: the
    // last line counts them, after everything else the run printed.
    if (status == 0 && num_left_out > 0) {
        PrintLine(std::to_string(num_left_out) + " of " +
                  std::to_string(num_images + num_left_out) + " listed images " +
                  (num_left_out == 1 ? "was" : "were") + " left out (see above); -e stops instead");
    }
    return status;
}
