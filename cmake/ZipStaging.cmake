# SPDX-License-Identifier: MIT
# Run by cpack on the staged files of the zip: each entry's time is the
# file's, which differs from build to build; with SOURCE_DATE_EPOCH set it
# becomes that time, so that one commit packs to the same bytes.
if(NOT CPACK_GENERATOR STREQUAL "ZIP" OR "$ENV{SOURCE_DATE_EPOCH}" STREQUAL "")
  return()
endif()
file(GLOB_RECURSE staged LIST_DIRECTORIES true "${CPACK_TEMPORARY_DIRECTORY}/*")
execute_process(COMMAND touch -h -d "@$ENV{SOURCE_DATE_EPOCH}" ${CPACK_TEMPORARY_DIRECTORY} ${staged}
  RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "touch could not set the time of the staged files")
endif()
