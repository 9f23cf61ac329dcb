// SPDX-License-Identifier: MIT
// The one program of the web page: corvane and corvane-inspect in a single
// WebAssembly module, chosen by the first argument, plus the planning step
// the page shows before anything is written.
//
//   corvane-web corvane ARGS...        exactly corvane's command line
//   corvane-web inspect ARGS...        exactly corvane-inspect's
//   corvane-web plan FILELIST IMAGE    reads the file list and plans the
//                                      image IMAGE as corvane would, writing
//                                      nothing, and prints the plan as one
//                                      JSON object (PlanJson below)
//   corvane-web folder DIR [flat]      prints the file list that the folder
//                                      DIR makes, one line each, as corvane
//                                      makes it from a folder (without its
//                                      "--" lines when flat)
//
// Each command runs the programs' own code, so the page's images are the
// command line's, and the page keeps no numbers of the format: what it
// shows of a plan (the slots, the reasons, the sizes, the chunk files,
// whether a CD-R holds it) is the plan's JSON, made here from the writer's
// own values. The lines the programs print for people it shows as they
// are and takes nothing from.
#include "Inspect.h"
#include "blocks/AtrFile.h"
#include "blocks/PartitionList.h"
#include "core/FileListInput.h"
#include "core/FileListReader.h"
#include "core/FolderList.h"
#include "driver/Console.h"
#include "driver/ImagePlan.h"
#include "driver/LayoutFile.h"
#include "driver/Settings.h"
#include "driver/corvane.h"
#include "output/ImageFiles.h"

#include <cstdint>
#include <string>
#include <vector>

namespace {

// ---- JSON ------------------------------------------------------------------

// A JSON string: quotes and backslashes escaped, and every control character
// as \u00XX; every other byte as it is, since names are UTF-8 and so is JSON
// text.
std::string JsonString(const std::string& text) {
    static const char kHex[] = "0123456789abcdef";
    std::string json = "\"";
    for (const char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        if (c == '"' || c == '\\') {
            json += '\\';
            json += c;
        } else if (byte < 0x20) {
            json += "\\u00";
            json += kHex[byte >> 4];
            json += kHex[byte & 0xF];
        } else {
            json += c;
        }
    }
    return json + '"';
}

std::string JsonNumber(int64_t number) {
    return std::to_string(number);
}

std::string JsonBool(bool value) {
    return value ? "true" : "false";
}

// Items, each JSON already.
std::string JsonArray(const std::vector<std::string>& items) {
    std::string json = "[";
    for (size_t i = 0; i < items.size(); ++i) {
        json += (i == 0 ? "" : ",") + items[i];
    }
    return json + ']';
}

// An object, its members in the order they are added.
class JsonObject {
public:
    JsonObject& Add(const char* key, const std::string& json) {
        fJson += (fJson.empty() ? "{" : ",") + JsonString(key) + ':' + json;
        return *this;
    }
    std::string Json() const { return fJson.empty() ? "{}" : fJson + '}'; }

private:
    std::string fJson;
};

// ---- the plan --------------------------------------------------------------

// The chunk files of an image of `totalSectors` split by -s, by the
// writer's chunk rule: one for each chunk the image begins.
std::vector<std::string> ChunkFiles(const std::string& image, int32_t totalSectors) {
    return ImageFileNames(image, true, totalSectors);
}

// Every partition list with the images in its slots.
std::string ListsJson(const PartitionListArea& lists) {
    std::vector<std::string> listsJson;
    for (uint32_t i = 0; i < lists.GetNumberOfLists(); ++i) {
        std::vector<std::string> slots;
        for (int slot = 0; slot < PartitionList::kSlots; ++slot) {
            const RCPtr<AtrFile> atr = lists.GetEntry(i, slot);
            if (atr.IsNull()) {
                continue;
            }
            slots.push_back(JsonObject()
                                .Add("slot", JsonString(SlotName(slot)))
                                .Add("doubleDensity", JsonBool(atr->IsDoubleDensity()))
                                .Add("startSector", JsonNumber(atr->GetStartSector()))
                                .Add("sectors", JsonNumber(atr->GetNumberOfSectors()))
                                .Add("name", JsonString(EntryName(*atr)))
                                .Add("path", JsonString(atr->GetPath()))
                                .Json());
        }
        const auto freeSlots = static_cast<int64_t>(PartitionList::kSlots - slots.size());
        listsJson.push_back(JsonObject()
                                .Add("list", JsonNumber(i + 1))
                                .Add("startSector", JsonNumber(lists.GetListStartSector(i)))
                                .Add("freeSlots", JsonNumber(freeSlots))
                                .Add("slots", JsonArray(slots))
                                .Json());
    }
    return JsonArray(listsJson);
}

// The plan as one JSON object, its members in this order:
//   error        why no image can be made of the list ("" when one can)
//   leftOut      the lines left out, in list order: {line, text, reason},
//                the line's number (from 1, empty lines counted), its text
//                and the reason corvane prints after it
//   lists        the partition lists: {list, startSector, freeSlots,
//                slots}, each slot {slot, doubleDensity, startSector,
//                sectors, name, path} (its layout name, the image's density,
//                first sector in the image, sector count, entry name and
//                path as listed); none when there is an error
//   totalSectors the image's 512-byte sectors, imageBytes its bytes
//   fitsOnCdr    whether an 80-minute CD-R holds it, cdrBytes what one holds
//   files        the file the image is written to, chunkFiles the files of
//                the image split by -s (both empty when there is an error)
// Sector numbers count the image's 512-byte sectors from 0.
std::string PlanJson(const std::string& error, const std::vector<std::string>& leftOut,
                     const ImagePlan& plan, const std::string& image) {
    const bool planned = error.empty();
    const int64_t sectorBytes = kImageSectorSize;
    std::vector<std::string> files, chunks;
    if (planned) {
        for (const std::string& name : plan.fileNames) {
            files.push_back(JsonString(name));
        }
        for (const std::string& name : ChunkFiles(image, plan.totalSectors)) {
            chunks.push_back(JsonString(name));
        }
    }
    return JsonObject()
        .Add("error", JsonString(error))
        .Add("leftOut", JsonArray(leftOut))
        .Add("lists", planned ? ListsJson(*plan.partitionLists) : "[]")
        .Add("totalSectors", JsonNumber(plan.totalSectors))
        .Add("imageBytes", JsonNumber(plan.totalSectors * sectorBytes))
        .Add("fitsOnCdr", JsonBool(planned && FitsOnCdr(plan)))
        .Add("cdrBytes", JsonNumber(kCdrSectors * kImageSectorsPerCdSector * sectorBytes))
        .Add("files", JsonArray(files))
        .Add("chunkFiles", JsonArray(chunks))
        .Json();
}

// The planning step: the file list phase and the plan of corvane's image
// phase, printed as the plan's JSON and nothing else; the status is 1 when
// no image can be made.
int PlanOnly(const char* fileListName, const char* imageName) {
    std::vector<std::string> leftOut;
    auto leftOutLine = [&leftOut](const FileListReader::Line& line, const std::string& reason) {
        leftOut.push_back(JsonObject()
                              .Add("line", JsonNumber(static_cast<int64_t>(line.number)))
                              .Add("text", JsonString(line.text))
                              .Add("reason", JsonString(reason))
                              .Json());
    };
    std::string error;
    std::vector<RCPtr<CDBlock>> atrlist;
    int numImages = 0;
    int numLists = 0;
    ImagePlan plan;
    // The page's plan reads a list file (a folder's list comes from the
    // folder command): one that cannot be opened is the JSON's error, in
    // corvane's words, and nothing else is printed.
    if (IsFolder(fileListName) || !FileListInput(fileListName).IsOpen() ||
        ReadFileList(fileListName, atrlist, numImages, numLists, nullptr, nullptr, nullptr, false,
                     leftOutLine)) {
        error = std::string("cannot open ") + fileListName;
    } else if (numImages == 0) {
        error = "no valid ATR images found, exiting";
    } else {
        Settings settings;
        settings.imageName = imageName;
        plan = PlanImage(atrlist, numLists, settings);
        error = plan.error;
    }
    PrintLine(PlanJson(error, leftOut, plan, imageName));
    return error.empty() ? 0 : 1;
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
    PrintLine("usage: corvane-web corvane|inspect ARGS... or corvane-web plan FILELIST IMAGE or "
              "corvane-web folder DIR [flat]");
    return 2;
}
