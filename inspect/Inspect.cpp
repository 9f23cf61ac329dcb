// SPDX-License-Identifier: MIT
// corvane-inspect's command line and its commands (Inspect.h).
#include "Inspect.h"

#include "FormatRules.h"
#include "ImageReader.h"
#include "ListComparer.h"

#include <iostream>
#include <string>
#include <vector>

#ifndef CORVANE_VERSION
// Used only when the build passes no definition of its own, so an unconfigured build still
// compiles and --version still prints something.
#define CORVANE_VERSION "unknown"
#endif

namespace inspect {

namespace {

// Fixed here instead of taken from argv[0], so messages read the same however the program was
// started.
const char* const kProgram = "corvane-inspect";

// The numbers in this text are typed in, not built from the constants the code uses. A change to
// rules::kSectorsPerChunk, for instance, leaves the default named here as it is: 2097152 sectors
// of 512 bytes, 1073741824 bytes.
const char kHelp[] =
    "Usage: corvane-inspect [options] verify IMAGE\n"
    "       corvane-inspect [options] list IMAGE\n"
    "       corvane-inspect [options] extract [-f] IMAGE LIST ID OUTPUT.atr\n"
    "       corvane-inspect [options] compare FILELIST IMAGE\n"
    "\n"
    "Reads a BlackBox CD image written by corvane, without changing it.\n"
    "\n"
    "Commands:\n"
    "  verify IMAGE     check every rule of the image format; print one line per\n"
    "                   problem (image sector, byte, what was expected there),\n"
    "                   then a summary line. It checks the structure and the\n"
    "                   fill, not the images' data: compare checks those\n"
    "  list IMAGE       print the partition lists as in a layout file written by\n"
    "                   corvane -L: ID, density, sector, length and name\n"
    "  extract IMAGE LIST ID OUTPUT.atr\n"
    "                   write entry ID (1A to 6P) of partition list LIST (counted\n"
    "                   from 1) to the ATR file OUTPUT.atr, with the sectors the\n"
    "                   BlackBox shows for it; a failed or interrupted extract\n"
    "                   leaves no file behind\n"
    "  compare FILELIST IMAGE\n"
    "                   run the whole check of verify, then check that IMAGE\n"
    "                   holds exactly the images of the corvane file list\n"
    "                   FILELIST: each in its partition list and slot, with its\n"
    "                   name, density, length and start sector, every Atari\n"
    "                   sector equal to the ATR file's and the fill of images of\n"
    "                   fewer than 720 sectors 0xFF; print verify's problems and\n"
    "                   one line per entry that differs, is missing or is extra\n"
    "                   (with the first differing sector), then a summary line\n"
    "                   that also counts the lines corvane leaves out. Run it in\n"
    "                   the directory corvane ran in, so that the list's\n"
    "                   relative paths name the same files. A FILELIST of - is\n"
    "                   read from standard input\n"
    "\n"
    "IMAGE is an image file, or an image split into chunk files NAME.000,\n"
    "NAME.001, ...: name either NAME or NAME.000. When both NAME and NAME.000\n"
    "exist, name NAME.000 for the split image or give --single for the file\n"
    "NAME. Zero sectors after the image, as burning adds them to a disc read\n"
    "back, are accepted and reported in one line.\n"
    "\n"
    "Options:\n"
    "  -f, --force          extract: replace OUTPUT.atr if it is a regular file\n"
    "                       (the new file is written beside it, then renamed\n"
    "                       over it; anything else is never written to)\n"
    "  --chunk-sectors N    verify, compare: expect chunk files of N 512-byte\n"
    "                       sectors (default 2097152, that is 1 GiB)\n"
    "  --single             read exactly the file IMAGE as one whole image, even\n"
    "                       when its name ends in .000 or a chunk file\n"
    "                       IMAGE.000 exists\n"
    "  -h, --help           show this help and exit\n"
    "  -V, --version        show the version and exit\n"
    "\n"
    "verify and compare print at most 10 reports of each kind and count the\n"
    "rest; a file that is no BlackBox CD image at all is named in one line.\n"
    "\n"
    "Exit status: 0 when the image is sound, matches the file list, or the\n"
    "command succeeded; 1 when a check failed, the image differs from the file\n"
    "list or does not hold what was asked for; 2 for a usage error, a file that\n"
    "cannot be read or written, an OUTPUT.atr that exists (extract without -f),\n"
    "or an IMAGE that names both a file and a split image.\n";

// What the parsing loop gathers before any command is chosen. The chunk size has a flag beside it
// because its value alone cannot tell whether the option was given: naming the default explicitly
// must still be refused for list and extract.
struct Options {
    bool force = false;
    bool single = false;
    bool chunkSectorsGiven = false;
    uint64_t sectorsPerChunk = rules::kSectorsPerChunk;
    // The command word comes first, then its arguments in the order typed.
    std::vector<std::string> operands;
};

// Returns the status as well as printing, so a caller can report and leave in one return
// statement. Standard output stays untouched.
int UsageError(const std::string& message) {
    std::cerr << kProgram << ": " << message << '\n'
              << "Try '" << kProgram << " --help' for more information.\n";
    return kStatusUsage;
}

// Works in two passes: the loop sorts all arguments into options and operands, then the command is
// checked and run. Options may therefore stand before, between or after the operands. Help and
// version act as soon as they are met, so "--help --bogus" prints the help, while "--bogus --help"
// is a usage error.
int RunCommandLine(int argc, const char* const* argv) {
    Options options;
    bool endOfOptions = false;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        // The size test keeps a lone "-" an operand, which compare needs for a list on standard
        // input, and lets an empty argument through as one too.
        if (endOfOptions || arg.size() < 2 || arg[0] != '-') {
            options.operands.push_back(arg);
        } else if (arg == "--") {
            // The marker itself is dropped. Everything after it is an operand, even a second "--"
            // or a file name that begins with a dash.
            endOfOptions = true;
        } else if (arg == "-h" || arg == "--help") {
            std::cout << kHelp;
            return kStatusOk;
        } else if (arg == "-V" || arg == "--version") {
            std::cout << kProgram << " " << CORVANE_VERSION << '\n';
            return kStatusOk;
        } else if (arg == "-f" || arg == "--force") {
            options.force = true;
        } else if (arg == "--single") {
            options.single = true;
        } else if (arg == "--chunk-sectors" || arg.rfind("--chunk-sectors=", 0) == 0) {
            std::string value;
            // The bare option is 15 characters long, so anything longer has the "=" and its value
            // starts at index 16: "--chunk-sectors=4096" gives "4096". With nothing after the "=",
            // substr(16) is still valid and gives an empty value.
            if (arg.size() > 15) {
                value = arg.substr(16);
            } else if (i + 1 < argc) {
                // The next argument is taken whatever it looks like, and the increment keeps the
                // loop from reading it again: "--chunk-sectors --single" makes "--single" the
                // value.
                value = argv[++i];
            } else {
                return UsageError("option '--chunk-sectors' needs a number");
            }
            options.chunkSectorsGiven = true;
            // The limit of 2^40 sectors is 2^49 bytes, so a chunk's size in bytes still fits 64
            // bits. Zero doubles as the sign of a refused value. When the option is repeated, the
            // last one counts.
            options.sectorsPerChunk = ParseCount(value, uint64_t(1) << 40);
            if (options.sectorsPerChunk == 0) {
                return UsageError("invalid chunk size '" + value +
                                  "': expected a number of "
                                  "sectors, 1 or more");
            }
        } else {
            // Short options cannot be joined, so "-fV" ends here as well.
            return UsageError("unknown option '" + arg + "'");
        }
    }
    if (options.operands.empty()) {
        return UsageError("no command given (verify, list, extract or compare)");
    }
    const std::string command = options.operands[0];
    const size_t count = options.operands.size() - 1;
    const std::vector<std::string>& op = options.operands;
    // An option that would have no effect is refused, not ignored. This comes before the command
    // word is checked, so "-f" with a misspelt command reports the option. --single needs no such
    // test, since every command hands it to its reader.
    if (options.force && command != "extract") {
        return UsageError("option '-f' only applies to extract");
    }
    if (options.chunkSectorsGiven && command != "verify" && command != "compare") {
        return UsageError("option '--chunk-sectors' only applies to verify and compare");
    }
    if (command == "verify" || command == "list") {
        // The count must be checked before op is indexed, because operator[] checks no bounds.
        if (count != 1) {
            return UsageError(command + " takes one IMAGE");
        }
        // The reader is built inside the function handed to Guarded, so an exception from opening
        // the image is raised there, as one from the command itself is.
        return Guarded(op[1], std::cerr, [&] {
            ImageReader reader(op[1], options.single);
            return command == "verify" ? Verify(reader, op[1], options.sectorsPerChunk, std::cout)
                                       : List(reader, std::cout);
        });
    }
    if (command == "compare") {
        if (count != 2) {
            return UsageError("compare takes FILELIST IMAGE");
        }
        // Here the image is the second argument, after the file list, unlike in the other
        // commands.
        return Guarded(op[2], std::cerr, [&] {
            ImageReader reader(op[2], options.single);
            return Compare(reader, op[1], options.sectorsPerChunk, std::cout, std::cerr);
        });
    }
    if (command == "extract") {
        if (count != 4) {
            return UsageError("extract takes IMAGE LIST ID OUTPUT.atr");
        }
        return Guarded(op[1], std::cerr, [&] {
            ImageReader reader(op[1], options.single);
            // LIST and ID are passed on as typed; only their presence has been checked here.
            return Extract(reader, {op[2], op[3], op[4], options.force}, std::cout, std::cerr);
        });
    }
    return UsageError("unknown command '" + command + "'");
}

} // namespace

int InspectMain(int argc, const char* const* argv) {
    const int status = RunCommandLine(argc, argv);
    // The report is the product of every command but extract: one that
    // could not be written in full (a full disk, a closed pipe) is a failed
    // run, whatever it said.
    if (!std::cout.flush()) {
        // Stream errors stick, so this one test also catches a write that failed long before the
        // flush. It covers help and version output too, and its status replaces even that of a
        // failed check.
        std::cerr << kProgram << ": error writing standard output\n";
        return kStatusUsage;
    }
    return status;
}

} // namespace inspect
