# SPDX-License-Identifier: MIT
# Read by cpack before it packs (CPACK_PROJECT_CONFIG_FILE). cpack gives
# every entry of the .deb and the zip the time of SOURCE_DATE_EPOCH, and
# the clock's without it; so without it in the environment the time comes
# from the source tree: the one that the release tarball keeps in
# .source-date-epoch (its unpacked tree is no git work tree), or else that
# of the last commit. Two packs of one tree at two times then give the
# same bytes.
if(DEFINED ENV{SOURCE_DATE_EPOCH})
  return()
endif()
set(stored "${CPACK_TORVANEL_SOURCE_DIR}/.source-date-epoch")
set(epoch "")
if(EXISTS "${stored}")
  file(STRINGS "${stored}" epoch LIMIT_COUNT 1)
  set(origin "${stored}")
elseif(CPACK_TORVANEL_GIT)
  # Only the tree's own repository counts: an unpacked tree inside another
  # clone would otherwise take that clone's last commit.
  execute_process(COMMAND "${CPACK_TORVANEL_GIT}" -C "${CPACK_TORVANEL_SOURCE_DIR}" rev-parse --show-toplevel
    OUTPUT_VARIABLE top OUTPUT_STRIP_TRAILING_WHITESPACE RESULT_VARIABLE status ERROR_QUIET)
  file(REAL_PATH "${CPACK_TORVANEL_SOURCE_DIR}" source)
  if(status EQUAL 0)
    file(REAL_PATH "${top}" top)
  endif()
  if(status EQUAL 0 AND top STREQUAL source)
    execute_process(COMMAND "${CPACK_TORVANEL_GIT}" -C "${source}" log -1 --format=%ct
      OUTPUT_VARIABLE epoch OUTPUT_STRIP_TRAILING_WHITESPACE RESULT_VARIABLE status)
    if(NOT status EQUAL 0)
      message(FATAL_ERROR "git log could not give the time of the last commit of ${source}")
    endif()
    set(origin "the last commit of ${source}")
  endif()
endif()
if(epoch STREQUAL "")
  message(WARNING "${CPACK_TORVANEL_SOURCE_DIR} is neither a git work tree nor a release tarball's tree: "
                  "without SOURCE_DATE_EPOCH the package takes the time of the clock")
  return()
endif()
if(NOT epoch MATCHES "^[0-9]+$")
  message(FATAL_ERROR "the time '${epoch}' of ${origin} is not a number of seconds")
endif()
set(ENV{SOURCE_DATE_EPOCH} "${epoch}")
