// SPDX-License-Identifier: MIT
// The rooms of the sources and which of them each may include. src/ is in
// four layers, core <- output <- blocks <- driver, and a header of src/ is
// always named from src/ ("core/FileIdentity.h"); a file includes its own
// layer and the ones below it. corvane-inspect states the format's rules
// itself: of src/ it includes core/ alone, never the writer's rule code in
// blocks/, output/ or driver/. Both programs have src/ on their include
// path, so the compiler no longer stops such an include: this test does.

#include "TestSupport.h"

#include <gtest/gtest.h>

#include <fstream>
#include <set>
#include <string>
#include <vector>

using namespace testsupport;

namespace {

struct Room {
    const char* folder;               // below the source tree
    std::set<std::string> mayInclude; // the src/ layers its files may include
    bool ownHeaders;                  // headers of its own folder by bare name
};

const Room kRooms[] = {
    {"src/core", {"core"}, false},
    {"src/output", {"core", "output"}, false},
    {"src/blocks", {"core", "output", "blocks"}, false},
    {"src/driver", {"core", "output", "blocks", "driver"}, false},
    {"inspect", {"core"}, true},
};

// The one include against the layers: the block base's position check
// asks the writer where it stands (CDBlock.h only declares the writer).
const std::set<std::string> kUpwardIncludes = {"src/core/CDBlock.cpp -> output/ImageWriter.h"};

// The quoted includes of a file.
std::vector<std::string> QuotedIncludes(const fs::path& file) {
    std::vector<std::string> names;
    std::ifstream in(file);
    const std::string directive = "#include \"";
    for (std::string line; std::getline(in, line);) {
        if (line.compare(0, directive.size(), directive) == 0) {
            const size_t end = line.find('"', directive.size());
            names.push_back(line.substr(directive.size(), end - directive.size()));
        }
    }
    return names;
}

} // namespace

TEST(Layering, EveryIncludeNamesARoomItMayReach) {
    const fs::path source = CORVANE_SOURCE_DIR;
    size_t files = 0;
    for (const Room& room : kRooms) {
        for (const fs::directory_entry& entry : fs::directory_iterator(source / room.folder)) {
            const fs::path& path = entry.path();
            if (path.extension() != ".cpp" && path.extension() != ".h") {
                continue;
            }
            ++files;
            const std::string file = std::string(room.folder) + "/" + path.filename().string();
            for (const std::string& name : QuotedIncludes(path)) {
                SCOPED_TRACE(file + " -> " + name);
                const size_t slash = name.find('/');
                if (slash == std::string::npos) {
                    EXPECT_TRUE(room.ownHeaders && fs::exists(source / room.folder / name))
                        << "a header of src/ is named from src/, as \"core/" << name << "\"";
                    continue;
                }
                const std::string layer = name.substr(0, slash);
                EXPECT_TRUE(room.mayInclude.count(layer) ||
                            kUpwardIncludes.count(file + " -> " + name))
                    << "includes a room it may not reach";
                EXPECT_TRUE(fs::exists(source / "src" / name)) << "names no header of src/";
            }
        }
    }
    EXPECT_GT(files, 50u);
}
