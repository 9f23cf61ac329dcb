// SPDX-License-Identifier: MIT
// The one program of the web page: corvane and corvane-inspect in a single
// WebAssembly module, chosen by the first argument, plus the planning step
// the page shows before anything is written.
//
//   corvane-web corvane ARGS...        exactly corvane's command line
//   corvane-web inspect ARGS...        exactly corvane-inspect's
//   corvane-web plan FILELIST LAYOUT   reads the file list (printing every
//                                      left-out line with its reason), plans
//                                      the image and writes the layout file
//                                      of that plan (-l form), writing no image
//   corvane-web folder DIR [flat]      prints the file list that the folder
//                                      DIR makes, one line each, as corvane
//                                      makes it from a folder (without its
//                                      "--" lines when flat)
//
// Each command runs the programs' own code: the page has no second
// implementation of the format, so its images are the command line's.
#include "Inspect.h"
#include "core/FolderList.h"
#include "driver/Console.h"
#include "driver/ImagePlan.h"
#include "driver/LayoutFile.h"
#include "driver/Settings.h"
#include "driver/corvane.h"

#include <string>
#include <vector>

namespace {

// The planning step: the file list phase and the plan of corvane's image
// phase, then the layout file of the plan and one last line the page reads,
// "planned sectors N" with the image's length in 512-byte sectors.
int PlanOnly(const char* fileListName, const char* layoutName) {
    std::vector<RCPtr<CDBlock>> atrlist;
    int numImages = 0;
    int numLists = 0;
    if (ReadFileList(fileListName, atrlist, numImages, numLists)) {
        return 1;
    }
    if (numImages == 0) {
        PrintLine("no valid ATR images found, exiting");
        return 1;
    }
    Settings settings;
    ImagePlan plan = PlanImage(atrlist, numLists, settings);
    PrintPlan(plan, false);
    if (!plan.error.empty()) {
        return 1;
    }
    WriteLayoutFile(*plan.partitionLists, layoutName, true);
    PrintLine("planned sectors " + std::to_string(plan.totalSectors));
    return 0;
}

// The list a folder makes (FolderList.h), for the page's folders: the page
// orders the files it was given by the command line's own rule.
int PrintFolderList(const char* folder, bool breaks) {
    std::vector<std::string> lines;
    std::string unreadable;
    if (!FolderList(folder, breaks, lines, unreadable)) {
        PrintLine("cannot open " + unreadable);
        return 1;
    }
    for (const std::string& line : lines) {
        PrintLine(line);
    }
    return 0;
}

} // namespace

int main(int argc, char** argv) {
    const std::string command = argc > 1 ? argv[1] : "";
    // The programs see their own name in argv[0] and their arguments after it.
    std::vector<const char*> args;
    args.push_back(command == "inspect" ? "corvane-inspect" : "corvane");
    for (int i = 2; i < argc; ++i) {
        args.push_back(argv[i]);
    }
    const int count = static_cast<int>(args.size());
    args.push_back(nullptr);
    if (command == "corvane") {
        return CorvaneMain(count, args.data());
    }
    if (command == "inspect") {
        return inspect::InspectMain(count, args.data());
    }
    if (command == "plan" && argc == 4) {
        return PlanOnly(argv[2], argv[3]);
    }
    if (command == "folder" && (argc == 3 || (argc == 4 && std::string(argv[3]) == "flat"))) {
        return PrintFolderList(argv[2], argc == 3);
    }
    PrintLine("usage: corvane-web corvane|inspect ARGS... or corvane-web plan FILELIST LAYOUT or "
              "corvane-web folder DIR [flat]");
    return 2;
}
