// SPDX-License-Identifier: MIT
// The outputs that may not be written (OutputClash.h).
#include "driver/OutputClash.h"

#include "blocks/AtrFile.h"
#include "core/FilePath.h"

#include <filesystem>
#include <system_error>
#include <unordered_map>
#include <utility>

namespace {

namespace fs = std::filesystem;

// Letters A to Z in lower case, anything else as it is.
std::string FoldCase(std::string text) {
    for (char& c : text) {
        if (c >= 'A' && c <= 'Z') {
            c = static_cast<char>(c - 'A' + 'a');
        }
    }
    return text;
}

// The file a name leads to, its links followed, with its own name
// case-folded.
std::string NameKey(const std::string& name) {
    const fs::path path = FilePath(FollowLinks(name));
    return (path.parent_path() / FilePath(FoldCase(path.filename().u8string()))).u8string();
}

// The file a name would create, case-folded; empty when that file exists
// already (its identity decides then).
std::string NewFileKey(const std::string& name) {
    std::error_code ec;
    if (fs::exists(fs::symlink_status(FilePath(FollowLinks(name)), ec))) {
        return "";
    }
    return NameKey(name);
}

const char* const kStandardNames[3] = {"standard input", "standard output", "standard error"};

} // namespace

RunInputs::RunInputs() : images(nullptr) {
    for (int fd = 0; fd < 3; ++fd) {
        standard[fd] = IdentityOfDescriptor(fd);
    }
}

RunInputs::RunInputs(const std::vector<RCPtr<CDBlock>>& atrlist, std::vector<FileIdentity> others,
                     std::vector<ListedName> missing)
    : RunInputs() {
    images = &atrlist;
    this->others = std::move(others);
    this->missing = std::move(missing);
}

bool IsInput(const RunInputs& inputs, const FileIdentity& identity) {
    if (!identity.known) {
        return false;
    }
    for (const FileIdentity& input : inputs.others) {
        if (IsSameFile(identity, input)) {
            return true;
        }
    }
    if (!inputs.images) {
        return false;
    }
    for (const RCPtr<CDBlock>& block : *inputs.images) {
        // Taken when the image was checked, from its open file.
        if (block->IsAtrFile() &&
            IsSameFile(identity, RCPtr<AtrFile>::DownCast(block)->GetIdentity())) {
            return true;
        }
    }
    return false;
}

std::string RefusedNewName(const std::vector<std::string>& names, size_t imageFiles) {
    std::vector<std::string> keys;
    for (const std::string& name : names) {
        keys.push_back(NewFileKey(name));
    }
    for (size_t i = 0; i < names.size(); ++i) {
        const char* what = i < imageFiles ? "image" : "layout";
        for (size_t j = 0; j < i; ++j) {
            if (!keys[i].empty() && keys[i] == keys[j]) {
                return std::string("refusing to write ") + what + " file " + names[i] +
                       ": it is the image file " + names[j];
            }
        }
    }
    return "";
}

std::string RefusedListedName(const std::vector<std::string>& names,
                              const std::vector<ListedName>& missing) {
    if (missing.empty()) {
        return "";
    }
    std::unordered_map<std::string, size_t> outputs;
    for (size_t i = 0; i < names.size(); ++i) {
        outputs.emplace(NameKey(names[i]), i);
    }
    for (const ListedName& listed : missing) {
        const auto found = outputs.find(NameKey(listed.name));
        if (found != outputs.end()) {
            return "refusing to write " + names[found->second] + ": line " +
                   std::to_string(listed.line) + " of the file list names it";
        }
    }
    return "";
}

std::string RefusedOpenOutput(const char* what, const ReplacedFile& file, const RunInputs& inputs,
                              const std::vector<std::unique_ptr<ReplacedFile>>& before) {
    if (file.IsCharacterDevice()) {
        return ""; // the null device, a terminal: nothing there to lose
    }
    if (!file.Existed()) {
        // Made just now: no file of this run (open ones keep their
        // identities taken) can be it. An input removed since it was
        // checked may have left its identity to this new file.
        return "";
    }
    const std::string& name = file.GetName();
    if (IsInput(inputs, file.GetIdentity())) {
        return "refusing to overwrite " + name + ": it is an input file";
    }
    for (int fd = 0; fd < 3; ++fd) {
        if (IsSameFile(file.GetIdentity(), inputs.standard[fd])) {
            return "refusing to write " + name + ": it is the " + kStandardNames[fd];
        }
    }
    for (const std::unique_ptr<ReplacedFile>& earlier : before) {
        if (earlier.get() != &file && IsSameFile(file.GetIdentity(), earlier->GetIdentity())) {
            return std::string("refusing to write ") + what + " file " + name +
                   ": it is the image file " + earlier->GetName();
        }
    }
    return "";
}
