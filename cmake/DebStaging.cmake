# SPDX-License-Identifier: MIT
# Run by cpack on the staged files of the Debian package, to make them what
# Debian policy asks of a package: the manual page compressed, the
# copyright file and the changelog under /usr/share/doc, the lintian
# override, and no .comment section in the program. gzip -n leaves out
# the time stamp, so that the same text always packs to the same bytes.
if(NOT CPACK_GENERATOR STREQUAL "DEB")
  return()
endif()
find_program(TORVANEL_GZIP gzip REQUIRED)
set(root "${CPACK_TEMPORARY_DIRECTORY}${CPACK_PACKAGING_INSTALL_PREFIX}")

function(run)
  execute_process(COMMAND ${ARGN} RESULT_VARIABLE status)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "failed with status ${status}: ${ARGN}")
  endif()
endfunction()

file(GLOB pages "${root}/${CPACK_TORVANEL_MAN1_DIR}/*.1")
foreach(page IN LISTS pages)
  run(${TORVANEL_GZIP} -9nf ${page})
endforeach()

set(doc "${root}/share/doc/torvanel")
file(MAKE_DIRECTORY ${doc} "${root}/share/lintian/overrides")
file(COPY_FILE ${CPACK_TORVANEL_COPYRIGHT} ${doc}/copyright)
file(COPY_FILE ${CPACK_TORVANEL_CHANGELOG} ${doc}/changelog)
run(${TORVANEL_GZIP} -9nf ${doc}/changelog)
file(COPY_FILE ${CPACK_TORVANEL_OVERRIDES} "${root}/share/lintian/overrides/torvanel")

# strip keeps the compilers' version notes; Debian's own packages drop them.
run(${CPACK_TORVANEL_OBJCOPY} --remove-section=.comment "${root}/${CPACK_TORVANEL_BINDIR}/torvanel")
