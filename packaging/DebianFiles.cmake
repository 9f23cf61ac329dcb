# SPDX-License-Identifier: MIT
# Run by CPack once the files of the package are staged. Strips the programs
# as Debian's own packaging does (symbols, the .comment and .note sections),
# adds what a Debian package carries beside the programs, the changelog and
# the copyright file, and compresses the manual pages and the changelog as
# Debian asks, with `gzip -9n` (best compression, no file name or time stamp,
# so that the same sources always give the same package).
if(NOT CPACK_GENERATOR STREQUAL "DEB")
  return()
endif()

# dpkg-shlibdeps, run after this script, reads the libraries and their
# symbols of the package's architecture (a cross build's).
if(CPACK_DEBIAN_PACKAGE_ARCHITECTURE)
  set(ENV{DEB_HOST_ARCH} ${CPACK_DEBIAN_PACKAGE_ARCHITECTURE})
endif()

find_program(CORVANE_GZIP gzip REQUIRED)
set(root "${CPACK_TEMPORARY_DIRECTORY}${CPACK_PACKAGING_INSTALL_PREFIX}")
set(doc "${root}/share/doc/${CPACK_PACKAGE_NAME}")
set(source "${CPACK_CORVANE_SOURCE_DIR}")
file(MAKE_DIRECTORY "${doc}")

file(GLOB programs "${root}/bin/*")
foreach(program ${programs})
  execute_process(COMMAND "${CPACK_CORVANE_STRIP}" --remove-section=.comment
                          --remove-section=.note "${program}" COMMAND_ERROR_IS_FATAL ANY)
endforeach()

function(corvane_gzip file)
  execute_process(COMMAND "${CORVANE_GZIP}" -9nf "${file}" COMMAND_ERROR_IS_FATAL ANY)
endfunction()

function(corvane_write_doc name content)
  file(WRITE "${doc}/${name}" "${content}")
  file(CHMOD "${doc}/${name}" PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)
endfunction()

# The changelog's newest entry must be the version being packaged.
file(READ "${source}/packaging/debian/changelog" changelog)
if(NOT changelog MATCHES "^${CPACK_PACKAGE_NAME} \\(${CPACK_PACKAGE_VERSION}\\) ")
  message(FATAL_ERROR "packaging/debian/changelog does not begin with version "
                      "${CPACK_PACKAGE_VERSION}")
endif()
corvane_write_doc(changelog "${changelog}")
corvane_gzip("${doc}/changelog")

# The copyright file in Debian's machine-readable format, made from LICENSE
# so that the licence text has one home: the copyright line gives the
# holders, the rest is the licence (Debian's name for this text is Expat),
# each line indented by one blank and empty lines written as " .".
file(READ "${source}/LICENSE" license)
if(NOT license MATCHES "\nCopyright \\(c\\) ([^\n]*)\n\n(.*)$")
  message(FATAL_ERROR "LICENSE has no copyright line followed by the licence text")
endif()
set(holders "${CMAKE_MATCH_1}")
string(STRIP "${CMAKE_MATCH_2}" terms)
string(REPLACE "\n" "\n " terms " ${terms}")
string(REPLACE "\n \n" "\n .\n" terms "${terms}")
file(REMOVE "${doc}/LICENSE") # Debian keeps the licence in copyright alone
corvane_write_doc(copyright
"Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/
Upstream-Name: ${CPACK_PACKAGE_NAME}

Files: *
Copyright: ${holders}
License: Expat
${terms}
")

file(GLOB pages "${root}/share/man/man*/*.[1-9]")
foreach(page ${pages})
  corvane_gzip("${page}")
endforeach()
