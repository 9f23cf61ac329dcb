# SPDX-License-Identifier: MIT
# The hardening flags of Debian packages, for the binaries the package ships
# (the `package` preset turns them on): position-independent executables,
# stack protector, fortified libc calls, and relocations made read-only
# right after loading. _FORTIFY_SOURCE needs optimisation, which the
# release build types give.
option(CORVANE_HARDENING "build with the hardening flags of Debian packages" OFF)
if(CORVANE_HARDENING AND NOT WIN32 AND NOT MSVC)
  include(CheckPIESupported)
  check_pie_supported()
  set(CMAKE_POSITION_INDEPENDENT_CODE ON)
  add_compile_options(-fstack-protector-strong -U_FORTIFY_SOURCE -D_FORTIFY_SOURCE=2
                      -Wformat -Werror=format-security)
  add_link_options(-Wl,-z,relro,-z,now)
endif()
