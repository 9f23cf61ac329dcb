// SPDX-License-Identifier: MIT
// File names are byte strings that both programs take from the command line
// and the file list and hand to the C library unchanged. On Windows they are
// UTF-8, since every program runs with UTF-8 as its code page (see its
// manifest), but std::filesystem reads a narrow string there in the C
// runtime's own code page, which would turn "Café.atr" into another name:
// every check of a file through std::filesystem builds its path here.
#pragma once

#include <filesystem>
#include <string>

inline std::filesystem::path FilePath(const std::string& name) {
#if defined(_WIN32)
    try {
        return std::filesystem::u8path(name);
    } catch (const std::exception&) {
        // Not UTF-8: a Windows older than the manifest's code page setting
        // hands over names in its ANSI code page, which the C runtime reads.
    }
#endif
    return std::filesystem::path(name);
}
