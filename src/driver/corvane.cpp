// SPDX-License-Identifier: MIT
#include "driver/corvane.h"

#include "blocks/AtrFile.h"
#include "blocks/PartitionList.h"
#include "blocks/Separator.h"
#include "core/ErrorObject.h"
#include "core/FileListInput.h"
#include "core/FileListReader.h"
#include "core/FilePath.h"
#include "driver/FileReadAhead.h"
#include "driver/ImagePlan.h"
#include "driver/OutputGuard.h"

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <deque>
#include <fcntl.h>
#include <filesystem>
#include <memory>
#include <mutex>
#include <system_error>

#if defined(_WIN32)
#include <io.h>
#else
#include <unistd.h>
#endif

namespace {

const char* const kUsage[] = {
    "Usage: corvane [options] filelist imagename",
    "Options:",
    "  -v           verbose output",
    "  -s           split image into 1GB chunks",
    "  -l filename  write BlackBox CD layout to file using absolute paths",
    "  -L filename  write BlackBox CD layout, filenames only",
    "  -e           if an image is left out, stop (status 1) and write nothing",
    "  -h, --help   show this usage text and exit",
    "  -V           show the version and exit (also --version)",
    "  filelist     textfile containing list of ATR-images",
    "               one filename per line, '--' to begin new partition list",
    "               '-' reads the list from standard input",
    "  imagename    name of CD image",
};

void PrintUsage() {
    for (const char* line : kUsage) {
        PrintLine(line);
    }
}

// The entry name for the layout file: the short name up to its first zero
// byte, padded with blanks to exactly ten characters.
std::string LayoutName(const AtrFile& atr) {
    uint8_t name[10];
    atr.GetShortName(name);
    std::string text(10, ' ');
    for (int i = 0; i < 10 && name[i] != 0; ++i) {
        text[i] = static_cast<char>(name[i]);
    }
    return text;
}

} // namespace

void PrintLine(const std::string& line) {
    std::fwrite(line.data(), 1, line.size(), stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
}

bool ReadFileList(const char* fileListName, std::vector<RCPtr<CDBlock>>& atrlist, int& num_images,
                  int& num_lists, int* num_left_out, std::vector<FileIdentity>* inputs) {
    num_images = 0;
    num_lists = 0;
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
    // Also called by the helpers that check ahead, so the inputs it adds
    // are added under a lock.
    std::mutex inputsLock;
    auto check = [inputs, &inputsLock](const std::string& path, std::string& error) {
        try {
            return RCPtr<CDBlock>(new AtrFile(path.c_str()));
        } catch (ErrorObject& failure) {
            error = failure.GetMessage();
            // Left out, but still an input: no output may be written
            // over it.
            if (inputs) {
                const FileIdentity identity = IdentityOfName(path);
                std::lock_guard<std::mutex> hold(inputsLock);
                inputs->push_back(identity);
            }
            return RCPtr<CDBlock>();
        }
    };
    // Lines typed at a terminal are answered one by one, as they come: no
    // line is read before the one before it has been handled.
    std::unique_ptr<FileReadAhead> readAhead;
    if (!typed && FileReadAhead::Helpers() > 0) {
        readAhead.reset(new FileReadAhead(FileReadAhead::Helpers(), check));
    }
    int leftOut =
        ReadFileList(list.Stream(), atrlist, num_images, num_lists, check, readAhead.get());
    if (num_left_out) {
        *num_left_out = leftOut;
    }
    return false;
}

int ReadFileList(std::istream& list, std::vector<RCPtr<CDBlock>>& atrlist, int& num_images,
                 int& num_lists, const ImageOpener& openImage, FileReadAhead* readAhead) {
    num_images = 0;
    num_lists = 0;
    int leftOut = 0;
    // Every line that is reported is left out of the image; -e counts them.
    auto leaveOut = [&](const std::string& message) {
        PrintLine(message);
        ++leftOut;
    };
    int imagesInList = 0;
    int closedLists = 0;
    FileListReader reader(list);
    // Each line is handled before the next is read, until the checks are
    // seen waiting for the disk (a few in a row slower than any check of a
    // file in memory); then the read-ahead starts: the lines are read up to
    // kAhead ahead of the one being handled and their images checked by the
    // helpers meanwhile. Every line is still handled here, in list order,
    // with its image's result.
    constexpr size_t kAhead = 256;
    constexpr int kSlowChecksBeforeReadAhead = 4;
    const auto kSlowCheck = std::chrono::microseconds(40);
    int slowChecks = 0;
    size_t window = readAhead && readAhead->IsStarted() ? kAhead : 1;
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
                    readAhead->Add(read.text);
                }
                pending.push_back(std::move(read));
            }
            if (window > 1) {
                readAhead->Wake();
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
            if (imagesInList > 0) {
                ++closedLists;
                imagesInList = 0;
            }
            continue;
        }
        if (line.Refused()) {
            leaveOut(text + " : " + line.Refusal());
            continue;
        }
        std::string error;
        RCPtr<CDBlock> image;
        if (window > 1) {
            image = readAhead->Take(error);
        } else {
            const auto start = std::chrono::steady_clock::now();
            image = openImage(text, error);
            const bool slow = std::chrono::steady_clock::now() - start > kSlowCheck;
            slowChecks = slow ? slowChecks + 1 : 0;
            // Every line read so far has been handled: from the next line on,
            // each image goes to the helpers.
            if (readAhead && slowChecks == kSlowChecksBeforeReadAhead) {
                readAhead->Start();
                window = kAhead;
            }
        }
        if (image.IsNull()) {
            leaveOut(text + " : " + error + line.EncodingHint());
            continue;
        }
        atrlist.push_back(image);
        ++num_images;
        if (++imagesInList == PartitionList::kSlots) {
            ++closedLists;
            imagesInList = 0;
        }
    }
    num_lists = closedLists + (imagesInList > 0 ? 1 : 0);
    return leftOut;
}

int BuildImage(std::vector<RCPtr<CDBlock>>& atrlist, int num_lists, const Settings& settings,
               const std::vector<FileIdentity>& otherInputs) {
    ImagePlan plan = PlanImage(atrlist, num_lists, settings);
    PrintPlan(plan, settings.verbose);
    if (!plan.error.empty()) {
        return 1;
    }
    // Every output is open (a missing one as an empty placeholder) and
    // checked from here on; whatever fails before the image is in place
    // removes the placeholders again with the guard.
    OutputGuard guard(atrlist, settings, plan.fileNames, otherInputs);
    const bool opened = guard.OpenOutputs();
    if (!opened && guard.CreateError().empty()) {
        return 1;
    }
    PrintLine("creating image");
    if (!opened) {
        // Where it always showed: as the first write's failure.
        PrintLine(guard.CreateError());
        return 1;
    }
    RCPtr<ImageWriter> iwr;
    try {
        iwr = new ImageWriter(guard.ImageFiles(), settings.split, settings.sectorsPerChunk);
        if (!WriteImage(plan, iwr)) {
            return 1;
        }
    } catch (ErrorObject& error) {
        PrintLine(error.GetMessage());
        return 1;
    }
    iwr.Reset();
    PrintLine("successfully created " + settings.imageName + (settings.split ? ".xxx" : ""));
    guard.NoteOtherImage();
    guard.RemoveStaleChunks();

    if (settings.layoutRequested) {
        PrintLine("creating layout file " + settings.layoutFileName);
        if (ReplacedFile* layout = guard.LayoutFile()) {
            WriteLayoutFile(*plan.partitionLists, *layout, settings.layoutFullPaths);
        } else {
            PrintLine("unable to create partition list file " + settings.layoutFileName);
        }
    }
    return 0;
}

void WriteLayoutFile(const PartitionLists& partitionLists, const char* fileName, bool fullPaths) {
    ReplacedFile layout(fileName);
    if (!layout.IsOpen()) {
        PrintLine(std::string("unable to create partition list file ") + fileName);
        return;
    }
    WriteLayoutFile(partitionLists, layout, fullPaths);
}

void WriteLayoutFile(const PartitionLists& partitionLists, ReplacedFile& layout, bool fullPaths) {
    const char* fileName = layout.GetName().c_str();
    std::FILE* file = layout.Begin(true);
    if (!file) {
        PrintLine(std::string("unable to create partition list file ") + fileName);
        return;
    }
    const char* const rule =
        "+----+-----+----------+--------+------------+----------------------------------\n";
    bool ok = true;
    auto put = [&](int result) { ok = ok && result >= 0; };
    for (uint32_t i = 0; i < partitionLists.GetNumberOfLists(); ++i) {
        if (i != 0) {
            put(std::fprintf(file, "\n"));
        }
        put(std::fprintf(file, "+------------------------------------------------------------------"
                               "------------\n"));
        put(std::fprintf(file, "| Partition List %d (Sector %ld)\n", static_cast<int>(i + 1),
                         static_cast<long>(partitionLists.GetListStartSector(i)) * 2));
        put(std::fprintf(file, "%s", rule));
        put(std::fprintf(file, "| ID | Dns |  Sector  | Length |    Name    | Full Name\n"));
        put(std::fprintf(file, "%s", rule));
        for (int j = 0; j < PartitionList::kSlots; ++j) {
            put(std::fprintf(file, "| %c%c | ", '1' + j / 16, 'A' + j % 16));
            RCPtr<AtrFile> atr = partitionLists.GetEntry(i, j);
            if (atr.IsNull()) {
                put(std::fprintf(file, "    |          |        |            | <empty>\n"));
                continue;
            }
            put(std::fputs(atr->IsDoubleDensity() ? " D  | " : " S  | ", file));
            put(std::fprintf(file, "%8ld | ", static_cast<long>(atr->GetStartSector()) * 2 + 1));
            put(std::fprintf(file, "%6u | ", static_cast<unsigned>(atr->GetNumberOfSectors())));
            put(std::fprintf(file, "%s | ", LayoutName(*atr).c_str()));
            put(std::fprintf(file, "%s\n", fullPaths ? atr->GetPath() : atr->GetFileName()));
        }
        put(std::fprintf(file, "%s", rule));
    }
    // The image is complete by now, so a layout file that could not be
    // written is reported but does not fail the run.
    ok = layout.End() && ok;
    ok = ok && layout.Commit();
    if (!ok) {
        PrintLine(std::string("error writing partition list file ") + fileName);
    }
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
    auto printBanner = [] {
        PrintLine("Corvane V" CORVANE_VERSION " (c) 2026 the Corvane developers");
        PrintLine("BlackBox CD images from ATR disk images; idea by the BlackBox users");
        PrintLine("");
    };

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
            PrintLine("corvane " CORVANE_VERSION);
            return TextStatus();
        case 'l':
        case 'L':
            if (arg + 1 >= argc) {
                printBanner();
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
            printBanner();
            PrintLine("illegal option " + option);
            PrintUsage();
            return 1;
        }
    }
    printBanner();
    if (argc - arg != 2) {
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
    PrintLine("checking images...");
    ReadFileList(settings.fileListName.c_str(), atrlist, num_images, num_lists, &num_left_out,
                 &inputs);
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
    const int status = BuildImage(atrlist, num_lists, settings, inputs);
    // The reports of the lines left out may have scrolled away by now: the
    // last line counts them, after everything else the run printed.
    if (status == 0 && num_left_out > 0) {
        PrintLine(std::to_string(num_left_out) + " of " +
                  std::to_string(num_images + num_left_out) + " listed images " +
                  (num_left_out == 1 ? "was" : "were") + " left out (see above); -e stops instead");
    }
    return status;
}
