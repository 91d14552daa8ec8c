# SPDX-License-Identifier: MIT
# What `cmake --install` puts in place and what `cpack` packs from it.
include(GNUInstallDirs)

set(TORVANEL_PACKAGE_MAINTAINER "torvanel maintainers <torvanel@example.org>"
    CACHE STRING "Name and address for the Maintainer field of the Debian package and its changelog")
set(TORVANEL_HOMEPAGE "https://torvanel.example.org/"
    CACHE STRING "Address for the Homepage field of the Debian package and its copyright file")

# Modes are given, never taken from the umask or from the source tree:
# a umask of 002 or a tree unpacked as root would otherwise reach the
# installed tree, the .deb and the zip.
set(TORVANEL_PROGRAM_MODE OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE
    WORLD_READ WORLD_EXECUTE)
set(TORVANEL_FILE_MODE OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)
set(CMAKE_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS ${TORVANEL_PROGRAM_MODE})

# Only the host-flavour program is shipped; the other flavours of the host
# build exist for the tests.
install(TARGETS torvanel RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} PERMISSIONS ${TORVANEL_PROGRAM_MODE})
if(NOT WIN32)
  install(FILES ${PROJECT_SOURCE_DIR}/man/torvanel.1 DESTINATION ${CMAKE_INSTALL_MANDIR}/man1
          PERMISSIONS ${TORVANEL_FILE_MODE})

  # What a distribution's package needs beside the program comes from the
  # install, so that its packaging and cpack take it from one place: the
  # copyright file and the lintian override. The copyright file is in
  # Debian's machine-readable form, the licence text from LICENSE (Debian
  # calls the MIT licence Expat), each line indented and an empty one
  # written as " .".
  file(STRINGS ${PROJECT_SOURCE_DIR}/LICENSE licence_lines)
  list(FIND licence_lines "${TORVANEL_COPYRIGHT}" copyright_at)
  if(copyright_at LESS 0)
    message(FATAL_ERROR "LICENSE does not hold the line '${TORVANEL_COPYRIGHT}'")
  endif()
  math(EXPR text_at "${copyright_at} + 2")
  list(SUBLIST licence_lines ${text_at} -1 licence_lines)
  set(licence "")
  foreach(line IN LISTS licence_lines)
    if(line STREQUAL "")
      string(APPEND licence " .\n")
    else()
      string(APPEND licence " ${line}\n")
    endif()
  endforeach()
  string(REGEX REPLACE "^Copyright \\(c\\) " "" holders "${TORVANEL_COPYRIGHT}")
  set(TORVANEL_COPYRIGHT_FILE ${CMAKE_BINARY_DIR}/debian/copyright)
  file(WRITE ${TORVANEL_COPYRIGHT_FILE}
       "Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/\n"
       "Upstream-Name: torvanel\n"
       "Upstream-Contact: ${TORVANEL_PACKAGE_MAINTAINER}\n"
       "Source: ${TORVANEL_HOMEPAGE}\n"
       "\n"
       "Files: *\n"
       "Copyright: ${holders}\n"
       "License: Expat\n"
       "${licence}")
  install(FILES ${TORVANEL_COPYRIGHT_FILE} DESTINATION ${CMAKE_INSTALL_DOCDIR}
          PERMISSIONS ${TORVANEL_FILE_MODE})
  install(FILES ${PROJECT_SOURCE_DIR}/cmake/lintian-overrides
          DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/lintian/overrides
          RENAME torvanel PERMISSIONS ${TORVANEL_FILE_MODE})
else()
  # Windows has no man: the zip carries the page as plain text in its
  # Windows form, rendered by the build machine's groff, a README for the
  # Windows program, the administrator's notes (packaging/windows/windows.txt;
  # docs/windows.md, on building it, stays in the source tree) and the
  # licence beside the program, all as Windows opens text (WindowsText.cmake).
  find_program(TORVANEL_GROFF groff DOC "groff, which renders the manual page as text for the zip")
  if(NOT TORVANEL_GROFF)
    message(FATAL_ERROR "groff is missing: it renders the manual page for the Windows zip "
                        "(Debian package groff-base; scripts/install-deps.sh checks)")
  endif()
  # One page holds both programs: its Windows passages are those under the
  # register windows, which this copy sets before the page's own default.
  # A copy at configure time, redone whenever the page changes.
  set(windows_page ${CMAKE_BINARY_DIR}/zip/torvanel-windows.1)
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/man/torvanel.1)
  file(READ ${PROJECT_SOURCE_DIR}/man/torvanel.1 page)
  set(page ".nr windows 1\n${page}")
  set(written "")
  if(EXISTS ${windows_page})
    file(READ ${windows_page} written)
  endif()
  if(NOT written STREQUAL page)
    file(WRITE ${windows_page} "${page}")
  endif()
  set(text_script ${PROJECT_SOURCE_DIR}/cmake/WindowsText.cmake)
  set(zip_texts "")
  foreach(pair "${windows_page}=torvanel.txt"
               "${PROJECT_SOURCE_DIR}/packaging/windows/README.txt=README.txt"
               "${PROJECT_SOURCE_DIR}/packaging/windows/windows.txt=windows.txt"
               "${PROJECT_SOURCE_DIR}/LICENSE=LICENSE.txt")
    string(REPLACE "=" ";" pair ${pair})
    list(GET pair 0 input)
    list(GET pair 1 output)
    set(groff "")
    if(input MATCHES "[.]1$")
      set(groff -DGROFF=${TORVANEL_GROFF})
    endif()
    add_custom_command(OUTPUT ${CMAKE_BINARY_DIR}/zip/${output}
      COMMAND ${CMAKE_COMMAND} ${groff} -DINPUT=${input}
              -DOUTPUT=${CMAKE_BINARY_DIR}/zip/${output} -P ${text_script}
      DEPENDS ${input} ${text_script} ${PROJECT_SOURCE_DIR}/cmake/WindowsManual.cmake
      VERBATIM)
    list(APPEND zip_texts ${CMAKE_BINARY_DIR}/zip/${output})
  endforeach()
  add_custom_target(torvanel_zip_texts ALL DEPENDS ${zip_texts})
  install(FILES ${zip_texts} DESTINATION . PERMISSIONS ${TORVANEL_FILE_MODE})
endif()

set(CPACK_PACKAGE_NAME torvanel)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_CONTACT ${TORVANEL_PACKAGE_MAINTAINER})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY ${TORVANEL_SUMMARY})
set(CPACK_PACKAGE_DESCRIPTION
    "torvanel writes the two migration lists and the instruction file for\n"
    "moving a Halvern version 2 or ZELM 2.3.1 family into a Quenta Halvern\n"
    "version 3 family. It does not run the migration utilities itself.")
string(JOIN "" CPACK_PACKAGE_DESCRIPTION ${CPACK_PACKAGE_DESCRIPTION})
set(CPACK_STRIP_FILES ON)

if(WIN32)
  # One folder, named like the zip, holds everything: unpacking it next to
  # other files mixes nothing. cpack takes the entries' times from
  # SOURCE_DATE_EPOCH, as for the .deb (SourceDate.cmake).
  set(CPACK_GENERATOR ZIP)
  set(CPACK_PACKAGE_FILE_NAME torvanel-${PROJECT_VERSION}-win64)
  set(CPACK_INCLUDE_TOPLEVEL_DIRECTORY ON)
else()
  set(CPACK_GENERATOR DEB)
  # name_version_architecture.deb, the architecture from dpkg.
  set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
  set(CPACK_DEBIAN_PACKAGE_MAINTAINER ${TORVANEL_PACKAGE_MAINTAINER})
  set(CPACK_DEBIAN_PACKAGE_HOMEPAGE ${TORVANEL_HOMEPAGE})
  set(CPACK_DEBIAN_PACKAGE_SECTION utils)
  set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
  # Depends on the runtime libraries the program was linked with.
  set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)

  # The changelog is made from NEWS, each "torvanel VERSION, YYYY-MM-DD"
  # heading becoming an entry of Debian's form signed by the maintainer.
  set(CPACK_TORVANEL_CHANGELOG ${CMAKE_BINARY_DIR}/debian/changelog)
  file(STRINGS ${PROJECT_SOURCE_DIR}/NEWS news_lines)
  set(changelog "")
  set(signature "")
  foreach(line IN LISTS news_lines)
    if(line MATCHES "^torvanel ([0-9.]+), ([0-9]+-[0-9]+-[0-9]+)$")
      set(version ${CMAKE_MATCH_1})
      execute_process(COMMAND date -u -R -d "${CMAKE_MATCH_2} 00:00:00 UTC"
        OUTPUT_VARIABLE day OUTPUT_STRIP_TRAILING_WHITESPACE RESULT_VARIABLE status)
      if(NOT status EQUAL 0)
        message(FATAL_ERROR "NEWS: no date in '${line}'")
      endif()
      string(APPEND changelog "${signature}torvanel (${version}) unstable; urgency=medium\n\n")
      set(signature "\n -- ${TORVANEL_PACKAGE_MAINTAINER}  ${day}\n\n")
    elseif(NOT signature STREQUAL "" AND NOT line STREQUAL "")
      string(APPEND changelog "${line}\n")
    endif()
  endforeach()
  if(NOT changelog MATCHES "^torvanel \\(${PROJECT_VERSION}\\) ")
    message(FATAL_ERROR "NEWS does not begin with an entry 'torvanel ${PROJECT_VERSION}, YYYY-MM-DD'")
  endif()
  string(REGEX REPLACE "\n\n$" "\n" signature "${signature}")
  file(WRITE ${CPACK_TORVANEL_CHANGELOG} "${changelog}${signature}")

  set(CPACK_TORVANEL_OBJCOPY ${CMAKE_OBJCOPY})
  set(CPACK_TORVANEL_MAN1_DIR ${CMAKE_INSTALL_MANDIR}/man1)
  set(CPACK_PRE_BUILD_SCRIPTS ${PROJECT_SOURCE_DIR}/cmake/DebStaging.cmake)
  set(CPACK_POST_BUILD_SCRIPTS ${PROJECT_SOURCE_DIR}/cmake/DebArchiveModes.cmake)
endif()
# Last, whatever the generator: every staged folder and file gets its mode
# from here, not from the umask or the source tree.
set(CPACK_TORVANEL_BINDIR ${CMAKE_INSTALL_BINDIR})
list(APPEND CPACK_PRE_BUILD_SCRIPTS ${PROJECT_SOURCE_DIR}/cmake/StagedModes.cmake)
# The entries' time when SOURCE_DATE_EPOCH is not set: the tree's own.
find_program(TORVANEL_GIT git DOC "git, which gives the packages the time of the last commit")
set(CPACK_TORVANEL_SOURCE_DIR ${PROJECT_SOURCE_DIR})
set(CPACK_TORVANEL_GIT ${TORVANEL_GIT})
set(CPACK_PROJECT_CONFIG_FILE ${PROJECT_SOURCE_DIR}/cmake/SourceDate.cmake)

include(CPack)
