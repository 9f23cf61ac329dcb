# SPDX-License-Identifier: MIT
# Cross build for Linux on IBM Z (s390x), with Debian's g++-s390x-linux-gnu;
# tests under qemu-user (linux-cross.cmake). A big-endian host: the suite
# passing there shows that no byte of an image follows the host's byte order.
set(CMAKE_SYSTEM_PROCESSOR s390x)
set(CORVANE_CROSS_TRIPLE s390x-linux-gnu)
set(CORVANE_QEMU qemu-s390x)
set(CORVANE_QEMU_ROOT /usr/${CORVANE_CROSS_TRIPLE})
include(${CMAKE_CURRENT_LIST_DIR}/linux-cross.cmake)
