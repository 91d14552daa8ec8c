# SPDX-License-Identifier: MIT
# Run by cpack on the staged files: Debian packages carry their manual
# pages compressed, and without a time stamp so that the same page always
# packs to the same bytes.
if(NOT CPACK_GENERATOR STREQUAL "DEB")
  return()
endif()
find_program(TORVANEL_GZIP gzip REQUIRED)
file(GLOB pages "${CPACK_TEMPORARY_DIRECTORY}${CPACK_PACKAGING_INSTALL_PREFIX}/${CPACK_TORVANEL_MAN1_DIR}/*.1")
foreach(page IN LISTS pages)
  execute_process(COMMAND ${TORVANEL_GZIP} -9nf ${page} RESULT_VARIABLE status)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "gzip could not compress ${page}")
  endif()
endforeach()
