# SPDX-License-Identifier: MIT
# Cross build for another Linux processor with Debian's cross compilers
# (g++-TRIPLE), included by the toolchain file of each target after it has
# set CORVANE_CROSS_TRIPLE, CORVANE_QEMU (the name of qemu-user's program for
# that processor), CORVANE_QEMU_ROOT and CMAKE_SYSTEM_PROCESSOR. The tests
# run under Debian's qemu-user, started by its path: no binfmt registration
# is needed. Its -L names the root below which the programs find the
# target's loader and C and C++ runtime: the cross compiler's copies
# (/usr/TRIPLE), or, where a forked child of a program linked to those hangs
# or crashes under this qemu (arm64, armhf; the tests fork for every program
# they run), the ones Debian's multiarch installs beside the host's
# (libstdc++6:arm64 and so on, in /usr/lib/TRIPLE, the loader in /lib): /.
set(CMAKE_SYSTEM_NAME Linux)

set(CMAKE_C_COMPILER /usr/bin/${CORVANE_CROSS_TRIPLE}-gcc)
set(CMAKE_CXX_COMPILER /usr/bin/${CORVANE_CROSS_TRIPLE}-g++)
# The strip that knows the target's ELF files, for the packages.
set(CMAKE_STRIP /usr/bin/${CORVANE_CROSS_TRIPLE}-strip)

set(CMAKE_FIND_ROOT_PATH /usr/${CORVANE_CROSS_TRIPLE})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# Through qemu-run, which lets a program start itself again.
set(CMAKE_CROSSCOMPILING_EMULATOR ${CMAKE_CURRENT_LIST_DIR}/qemu-run /usr/bin/${CORVANE_QEMU}
                                  ${CORVANE_QEMU_ROOT})
