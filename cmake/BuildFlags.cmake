# SPDX-License-Identifier: MIT
# The flags every build gets by default: source paths mapped out of the
# objects, so that two folders build the same bytes, and, for the build
# types that ship, the hardening a distribution asks for. They and the
# build type's own flags are placed in front of the environment's flags,
# so that CPPFLAGS, CXXFLAGS and LDFLAGS, as a distribution's build passes
# them, have the last word: DEB_BUILD_OPTIONS=noopt gives -O0 alone.
include(CheckCXXCompilerFlag)
include(CheckCXXSourceCompiles)
include(CheckLinkerFlag)
include(CheckPIESupported)

# CMake takes CXXFLAGS and LDFLAGS from the environment at the first
# configure, but not CPPFLAGS; it is kept the same way here.
set(TORVANEL_CPPFLAGS "$ENV{CPPFLAGS}" CACHE STRING
    "Preprocessor flags for every compile (CPPFLAGS at the first configure)")

set(torvanel_compile_flags "")
set(torvanel_link_flags "")

string(TOUPPER "${CMAKE_BUILD_TYPE}" torvanel_config)
# Whether the last optimisation level of the flags optimises: the
# environment's -O0 (DEB_BUILD_OPTIONS=noopt) wins over the build type's.
string(REGEX MATCHALL "(^| )-O[^ ]*" optimisations
       " ${CMAKE_CXX_FLAGS_${torvanel_config}} ${TORVANEL_CPPFLAGS} ${CMAKE_CXX_FLAGS}")
list(POP_BACK optimisations optimisation)
string(STRIP "${optimisation}" optimisation)
if(optimisation MATCHES "^(-O0|)$")
  set(TORVANEL_OPTIMISED OFF)
else()
  set(TORVANEL_OPTIMISED ON)
endif()

# The source folder becomes "." and the build folder "build", wherever it
# lies: the debug information and the build ID then do not depend on where
# the tree is, nor on whether the build folder is inside it. Of two maps
# that match, both compilers take the one of the build folder: GCC the
# last one given, clang the longer one.
check_cxx_compiler_flag(-ffile-prefix-map=/a=b TORVANEL_HAVE_FILE_PREFIX_MAP)
if(TORVANEL_HAVE_FILE_PREFIX_MAP)
  list(APPEND torvanel_compile_flags "-ffile-prefix-map=${PROJECT_SOURCE_DIR}=."
       "-ffile-prefix-map=${PROJECT_BINARY_DIR}=build")
endif()
if(MINGW)
  # The PE header's link time would differ from build to build.
  check_linker_flag(CXX -Wl,--no-insert-timestamp TORVANEL_HAVE_NO_TIMESTAMP)
  if(TORVANEL_HAVE_NO_TIMESTAMP)
    list(APPEND torvanel_link_flags -Wl,--no-insert-timestamp)
  endif()
endif()

# Only a single-configuration build says which type it is; a debug build
# stays as the debugger wants it. None is the type a distribution's
# packaging builds (debhelper's), and it ships: without these its program
# lacks what Debian's flags leave out, such as immediate binding.
if(NOT WIN32 AND CMAKE_BUILD_TYPE MATCHES "^(Release|RelWithDebInfo|None)$")
  set(CMAKE_POSITION_INDEPENDENT_CODE ON)
  check_pie_supported(LANGUAGES CXX)
  foreach(flag -fstack-protector-strong -fstack-clash-protection -fcf-protection)
    string(MAKE_C_IDENTIFIER "TORVANEL_HAVE${flag}" have)
    check_cxx_compiler_flag(${flag} ${have})
    if(${have})
      list(APPEND torvanel_compile_flags ${flag})
    endif()
  endforeach()
  # The highest level the compiler and the C library both carry out; a
  # level the environment's flags name is theirs to choose, and defining
  # it twice would be a warning, so an error.
  # glibc fortifies only an optimised build and warns otherwise, so a
  # build that the environment's flags leave at -O0 gets no level either.
  if(NOT TORVANEL_OPTIMISED)
    message(STATUS "torvanel: no _FORTIFY_SOURCE, as the flags do not optimise")
  elseif(NOT "${TORVANEL_CPPFLAGS} ${CMAKE_CXX_FLAGS}" MATCHES "_FORTIFY_SOURCE")
    foreach(level 3 2)
      set(CMAKE_REQUIRED_FLAGS "-O2 -U_FORTIFY_SOURCE -D_FORTIFY_SOURCE=${level}")
      string(CONCAT probe "#include <cstdio>\n"
             "#if !defined(__USE_FORTIFY_LEVEL) || __USE_FORTIFY_LEVEL < ${level}\n"
             "#error not carried out at this level\n"
             "#endif\n"
             "int main() { return 0; }\n")
      check_cxx_source_compiles("${probe}" TORVANEL_HAVE_FORTIFY_${level})
      unset(CMAKE_REQUIRED_FLAGS)
      if(TORVANEL_HAVE_FORTIFY_${level})
        list(APPEND torvanel_compile_flags -U_FORTIFY_SOURCE -D_FORTIFY_SOURCE=${level})
        break()
      endif()
    endforeach()
  endif()
  foreach(flag -Wl,-z,relro -Wl,-z,now)
    string(MAKE_C_IDENTIFIER "TORVANEL_HAVE${flag}" have)
    check_linker_flag(CXX ${flag} ${have})
    if(${have})
      list(APPEND torvanel_link_flags ${flag})
    endif()
  endforeach()
endif()

list(JOIN torvanel_compile_flags " " torvanel_compile_flags)
list(JOIN torvanel_link_flags " " torvanel_link_flags)
# CMake gives the build type's flags after CMAKE_CXX_FLAGS, which holds the
# environment's; here they move in front of those, and the build type's own
# variables stay empty for this tree.
set(CMAKE_CXX_FLAGS
    "${torvanel_compile_flags} ${CMAKE_CXX_FLAGS_${torvanel_config}} ${TORVANEL_CPPFLAGS} ${CMAKE_CXX_FLAGS}")
set(CMAKE_EXE_LINKER_FLAGS
    "${torvanel_link_flags} ${CMAKE_EXE_LINKER_FLAGS_${torvanel_config}} ${CMAKE_EXE_LINKER_FLAGS}")
if(torvanel_config)
  set(CMAKE_CXX_FLAGS_${torvanel_config} "")
  set(CMAKE_EXE_LINKER_FLAGS_${torvanel_config} "")
endif()
message(STATUS "torvanel compiles with: ${CMAKE_CXX_FLAGS}")
message(STATUS "torvanel links with: ${CMAKE_EXE_LINKER_FLAGS}")
