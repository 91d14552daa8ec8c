# SPDX-License-Identifier: MIT
# Run by cpack on the staged files of the Debian package, to make them what
# Debian policy asks of a package: the manual page compressed, the
# changelog under /usr/share/doc, and no .comment section in the program.
# The copyright file and the lintian override are staged by the install
# itself, as a distribution's packaging takes them. gzip -n leaves out the
# time stamp, so that the same text always packs to the same bytes.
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
if(NOT EXISTS ${doc}/copyright OR NOT EXISTS "${root}/share/lintian/overrides/torvanel")
  message(FATAL_ERROR "the install staged no copyright file or lintian override under ${root}/share")
endif()
file(COPY_FILE ${CPACK_TORVANEL_CHANGELOG} ${doc}/changelog)
run(${TORVANEL_GZIP} -9nf ${doc}/changelog)

# strip keeps the compilers' version notes; Debian's own packages drop them.
run(${CPACK_TORVANEL_OBJCOPY} --remove-section=.comment "${root}/${CPACK_TORVANEL_BINDIR}/torvanel")
