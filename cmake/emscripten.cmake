# SPDX-License-Identifier: MIT
# WebAssembly build with Debian's emscripten package, for the web page in
# web/. Emscripten's own toolchain file does the work; this one only sets
# the program that runs the built .js files for the tests: emscripten's
# default (`node --experimental-wasm-threads`) is refused by Node 20, and
# Node 20's built-in fetch makes the emscripten 3.1.6 loader try to fetch
# the .wasm file instead of reading it, so it is switched off.
find_program(CORVANE_NODE NAMES node nodejs REQUIRED)
set(CMAKE_CROSSCOMPILING_EMULATOR "${CORVANE_NODE};--no-experimental-fetch"
    CACHE STRING "Runs the built .js files" FORCE)
include(/usr/share/emscripten/cmake/Modules/Platform/Emscripten.cmake)
