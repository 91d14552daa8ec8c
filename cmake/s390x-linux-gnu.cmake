# SPDX-License-Identifier: MIT
# Cross build for 64-bit big-endian IBM Z (s390x) with Debian's cross
# compiler, its programs run under qemu-user: the tests start every
# program of the build through the emulator named here, and so do the
# sample and scripts/check-arch.sh.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR s390x)

# Flags in the environment are the build machine's: x86 options such as
# -fcf-protection or -march=native are refused by the s390x compiler.
# CMake reads them when it enables the languages, after this file; flags
# for the cross build are given as -DCMAKE_CXX_FLAGS=... and the like.
foreach(variable CPPFLAGS CFLAGS CXXFLAGS LDFLAGS)
  set(ENV{${variable}} "")
endforeach()

set(TORVANEL_CROSS_TRIPLET s390x-linux-gnu)
set(TORVANEL_CROSS_SYSROOT /usr/${TORVANEL_CROSS_TRIPLET})
# GoogleTest, built from its sources, compiles C too.
if(NOT CMAKE_CXX_COMPILER)
  set(CMAKE_CXX_COMPILER ${TORVANEL_CROSS_TRIPLET}-g++)
endif()
if(NOT CMAKE_C_COMPILER)
  set(CMAKE_C_COMPILER ${TORVANEL_CROSS_TRIPLET}-gcc)
endif()

# qemu-user finds the target's loader and libraries below the sysroot.
# Cached, so that scripts/check-arch.sh reads it from the build's
# CMakeCache.txt; without qemu-s390x the build has no emulator, and
# configuring says that the tests are left out.
find_program(TORVANEL_QEMU_S390X qemu-s390x DOC "qemu-user's s390x emulator, which runs the cross build's programs")
if(TORVANEL_QEMU_S390X)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${TORVANEL_QEMU_S390X} -L ${TORVANEL_CROSS_SYSROOT}
      CACHE STRING "The command that runs the cross build's programs on this machine")
else()
  set(TORVANEL_EMULATOR_MISSING ": qemu-s390x is not installed (Debian package qemu-user; scripts/install-deps.sh s390x)")
endif()

# Headers and libraries come from the cross sysroot only; the tools that run
# during the build are the build machine's own.
set(CMAKE_FIND_ROOT_PATH ${TORVANEL_CROSS_SYSROOT})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
