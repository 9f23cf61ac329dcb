# SPDX-License-Identifier: MIT
# Debian package of corvane: both programs, their manual pages and bash
# completions, as installed by `cmake --install`, with the changelog and the
# copyright file. Built by `cmake --workflow --preset package`, whose build
# uses Debian's hardening flags.
set(CPACK_PACKAGE_NAME corvane)
if(WIN32)
  # Windows: one ZIP, corvane-<version>-win64.zip, with both .exe files,
  # the README and the licence at its top. Built by the windows-package
  # preset.
  set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
  set(CPACK_GENERATOR ZIP)
  set(CPACK_PACKAGE_FILE_NAME corvane-${PROJECT_VERSION}-win64)
  set(CPACK_INCLUDE_TOPLEVEL_DIRECTORY OFF)
  # Without their debugging sections (the static C++ runtime's): a third of
  # the size.
  set(CPACK_STRIP_FILES ON)
  include(CPack)
  return()
endif()
if(CORVANE_STATIC)
  # Linux: corvane-<version>-linux-<processor>.tar.gz, one folder of that
  # name with the statically linked programs, stripped, the man pages, the
  # README.txt and the licence. Built by the tarball-* presets.
  set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
  set(CPACK_GENERATOR TGZ)
  set(CPACK_PACKAGE_FILE_NAME corvane-${PROJECT_VERSION}-linux-${CMAKE_SYSTEM_PROCESSOR})
  set(CPACK_STRIP_FILES ON)
  include(CPack)
  return()
endif()
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR "the Corvane developers")
# The project has no mail address of its own yet; .invalid never reaches
# anyone. Whoever distributes the package sets their own here.
set(CORVANE_MAINTAINER "the Corvane developers <developers@corvane.invalid>"
    CACHE STRING "Maintainer field of the Debian package")
set(CPACK_PACKAGE_CONTACT "${CORVANE_MAINTAINER}")
set(CPACK_CORVANE_SOURCE_DIR "${PROJECT_SOURCE_DIR}")
set(CPACK_CORVANE_STRIP "${CMAKE_STRIP}")
set(CPACK_PRE_BUILD_SCRIPTS "${CMAKE_CURRENT_LIST_DIR}/DebianFiles.cmake")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY
    "builds and inspects BlackBox CD images from Atari 8-bit ATR disk images")
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION
    "corvane builds a CD image for the BlackBox, a device for Atari 8-bit\n\
computers, from a list of ATR disk images, grouped into partition lists.\n\
corvane-inspect verifies such images, lists their partition lists and\n\
extracts single entries back into ATR files.")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION otherosfs)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)

# A Linux cross build is packaged for its target's Debian architecture, and its
# dependencies are read from that architecture's libraries (which apt
# installs beside the host's, as libstdc++6:arm64 say): DebianFiles.cmake
# tells dpkg-shlibdeps the architecture.
if(CMAKE_CROSSCOMPILING AND CMAKE_SYSTEM_NAME STREQUAL "Linux")
  set(debian_architectures aarch64 arm64 arm armhf s390x s390x)
  list(FIND debian_architectures ${CMAKE_SYSTEM_PROCESSOR} index)
  if(index LESS 0)
    message(FATAL_ERROR "no Debian architecture known for ${CMAKE_SYSTEM_PROCESSOR}")
  endif()
  math(EXPR index "${index} + 1")
  list(GET debian_architectures ${index} CPACK_DEBIAN_PACKAGE_ARCHITECTURE)
endif()

# Dependencies from the binaries when dpkg-shlibdeps is there, else the two
# libraries every C++ program of this kind needs.
find_program(CORVANE_DPKG_SHLIBDEPS dpkg-shlibdeps)
if(CORVANE_DPKG_SHLIBDEPS)
  set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
else()
  set(CPACK_DEBIAN_PACKAGE_DEPENDS "libc6, libstdc++6")
endif()

set(CPACK_GENERATOR DEB)
include(CPack)
