# SPDX-License-Identifier: MIT
# Cross build of the Windows program (64-bit) with Debian's MinGW-w64.
# The win32 threading variant of the compiler is taken because the program
# starts no threads, and it links into a single executable without the
# winpthread library.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

# Flags in the environment are the build machine's: a distribution's
# LDFLAGS hold ELF options (-z relro) that the PE linker refuses. CMake
# reads them when it enables the languages, after this file; flags for the
# cross build are given as -DCMAKE_CXX_FLAGS=... and the like.
foreach(variable CPPFLAGS CFLAGS CXXFLAGS LDFLAGS RCFLAGS)
  set(ENV{${variable}} "")
endforeach()

set(TORVANEL_MINGW_TRIPLET x86_64-w64-mingw32)
if(NOT CMAKE_CXX_COMPILER)
  set(CMAKE_CXX_COMPILER ${TORVANEL_MINGW_TRIPLET}-g++-win32)
endif()
# The version resource is compiled by the cross binutils' windres.
if(NOT CMAKE_RC_COMPILER)
  set(CMAKE_RC_COMPILER ${TORVANEL_MINGW_TRIPLET}-windres)
endif()

# Headers and libraries come from the cross sysroot only; the tools that run
# during the build are the build machine's own.
set(CMAKE_FIND_ROOT_PATH /usr/${TORVANEL_MINGW_TRIPLET})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
