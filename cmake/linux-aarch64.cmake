# SPDX-License-Identifier: MIT
# Cross build for Linux on 64-bit ARM (arm64, aarch64: a Raspberry Pi 3 or
# later running a 64-bit system), with Debian's g++-aarch64-linux-gnu; tests
# under qemu-user (linux-cross.cmake).
set(CMAKE_SYSTEM_PROCESSOR aarch64)
set(CORVANE_CROSS_TRIPLE aarch64-linux-gnu)
set(CORVANE_QEMU qemu-aarch64)
set(CORVANE_QEMU_ROOT /)
include(${CMAKE_CURRENT_LIST_DIR}/linux-cross.cmake)
