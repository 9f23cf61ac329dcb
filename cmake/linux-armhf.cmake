# SPDX-License-Identifier: MIT
# Cross build for Linux on 32-bit ARM with hardware floating point (armhf,
# ARMv7 and later: a Raspberry Pi 2 or later running a 32-bit system), with
# Debian's g++-arm-linux-gnueabihf; tests under qemu-user (linux-cross.cmake).
set(CMAKE_SYSTEM_PROCESSOR arm)
set(CORVANE_CROSS_TRIPLE arm-linux-gnueabihf)
set(CORVANE_QEMU qemu-arm)
set(CORVANE_QEMU_ROOT /)
include(${CMAKE_CURRENT_LIST_DIR}/linux-cross.cmake)
