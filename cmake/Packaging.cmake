# SPDX-License-Identifier: MIT
# What `cmake --install` puts in place and what `cpack` packs from it.
include(GNUInstallDirs)

# Only the host-flavour program is shipped; the other flavours of the host
# build exist for the tests.
install(TARGETS torvanel RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
if(NOT WIN32)
  install(FILES ${PROJECT_SOURCE_DIR}/man/torvanel.1 DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
else()
  # Windows has no man: the zip carries the page as plain text, rendered
  # by the build machine's groff, and the README beside the program.
  find_program(TORVANEL_GROFF groff DOC "groff, which renders the manual page as text for the zip")
  if(NOT TORVANEL_GROFF)
    message(FATAL_ERROR "groff is missing: it renders the manual page for the Windows zip "
                        "(Debian package groff-base; scripts/install-deps.sh checks)")
  endif()
  set(TORVANEL_PAGE_TEXT ${CMAKE_BINARY_DIR}/torvanel.txt)
  add_custom_command(OUTPUT ${TORVANEL_PAGE_TEXT}
    COMMAND ${CMAKE_COMMAND} -DGROFF=${TORVANEL_GROFF} -DPAGE=${PROJECT_SOURCE_DIR}/man/torvanel.1
            -DOUTPUT=${TORVANEL_PAGE_TEXT} -P ${PROJECT_SOURCE_DIR}/cmake/PageAsText.cmake
    DEPENDS ${PROJECT_SOURCE_DIR}/man/torvanel.1 ${PROJECT_SOURCE_DIR}/cmake/PageAsText.cmake
    VERBATIM)
  add_custom_target(torvanel_page_text ALL DEPENDS ${TORVANEL_PAGE_TEXT})
  install(FILES ${TORVANEL_PAGE_TEXT} ${PROJECT_SOURCE_DIR}/README.md DESTINATION .)
endif()

set(TORVANEL_PACKAGE_MAINTAINER "torvanel maintainers <torvanel@example.org>"
    CACHE STRING "Name and address for the Maintainer field of the Debian package")

set(CPACK_PACKAGE_NAME torvanel)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_CONTACT ${TORVANEL_PACKAGE_MAINTAINER})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "prepare a family's migration to Quenta Halvern version 3")
set(CPACK_PACKAGE_DESCRIPTION
    "torvanel writes the two migration lists and the instruction file for\n"
    "moving a Halvern version 2 or ZELM 2.3.1 family into a Quenta Halvern\n"
    "version 3 family. It does not run the migration utilities itself.")
string(JOIN "" CPACK_PACKAGE_DESCRIPTION ${CPACK_PACKAGE_DESCRIPTION})
set(CPACK_STRIP_FILES ON)

if(WIN32)
  # The archive unpacks to bin/torvanel.exe, README.md and torvanel.txt,
  # without a versioned folder around them.
  set(CPACK_GENERATOR ZIP)
  set(CPACK_INCLUDE_TOPLEVEL_DIRECTORY OFF)
else()
  set(CPACK_GENERATOR DEB)
  # name_version_architecture.deb, the architecture from dpkg.
  set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
  set(CPACK_DEBIAN_PACKAGE_MAINTAINER ${TORVANEL_PACKAGE_MAINTAINER})
  set(CPACK_DEBIAN_PACKAGE_SECTION utils)
  set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
  # Depends on the runtime libraries the program was linked with.
  set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
  set(CPACK_TORVANEL_MAN1_DIR ${CMAKE_INSTALL_MANDIR}/man1)
  set(CPACK_PRE_BUILD_SCRIPTS ${PROJECT_SOURCE_DIR}/cmake/CompressManPages.cmake)
endif()

include(CPack)
