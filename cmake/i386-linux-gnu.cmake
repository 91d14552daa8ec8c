# SPDX-License-Identifier: MIT
# The 32-bit x86 build of the build machine's own compiler (g++-multilib).
# The machine runs these programs itself, so the system is left unnamed:
# to CMake this is no cross build, and the whole suite runs as it does on
# the 64-bit build.
#
# -m32 goes into the first value of each language's and the linker's
# flags, so that flags from the environment (CXXFLAGS, LDFLAGS) are added
# to it, not put in its place; GoogleTest, built from its sources here,
# compiles C too.
foreach(language C CXX)
  set(CMAKE_${language}_FLAGS_INIT -m32)
endforeach()
foreach(kind EXE SHARED MODULE)
  set(CMAKE_${kind}_LINKER_FLAGS_INIT -m32)
endforeach()
