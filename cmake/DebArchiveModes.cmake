# SPDX-License-Identifier: MIT
# Run by cpack on the finished .deb: cpack writes the mode of its own
# files (debian-binary, control.tar.gz, data.tar.gz), which the umask
# gave, into the header of each member of the ar archive. Each becomes
# 100644 in place, as dpkg-deb writes it.
if(NOT CPACK_GENERATOR STREQUAL "DEB")
  return()
endif()
find_program(TORVANEL_DD dd REQUIRED)
set(wanted "${CPACK_TOPLEVEL_DIRECTORY}/ar-member-mode")
file(WRITE "${wanted}" "100644  ")
foreach(deb IN LISTS CPACK_PACKAGE_FILES)
  file(READ "${deb}" magic LIMIT 8)
  if(NOT magic STREQUAL "!<arch>\n")
    message(FATAL_ERROR "${deb} is no ar archive")
  endif()
  file(SIZE "${deb}" total)
  set(at 8)
  while(at LESS total)
    # A member header: name 16, time 12, owner 6, group 6, mode 8, size 10,
    # end 2; the data follows, padded to an even length.
    file(READ "${deb}" header OFFSET ${at} LIMIT 60)
    string(SUBSTRING "${header}" 58 2 end)
    if(NOT end STREQUAL "`\n")
      message(FATAL_ERROR "${deb}: no ar member header at byte ${at}")
    endif()
    string(SUBSTRING "${header}" 40 8 mode)
    if(NOT mode STREQUAL "100644  ")
      math(EXPR mode_at "${at} + 40")
      execute_process(COMMAND ${TORVANEL_DD} of=${deb} bs=1 seek=${mode_at} conv=notrunc status=none
        INPUT_FILE ${wanted} RESULT_VARIABLE status)
      if(NOT status EQUAL 0)
        message(FATAL_ERROR "${deb}: could not set the mode of the member at byte ${at}")
      endif()
    endif()
    string(SUBSTRING "${header}" 48 10 size)
    string(STRIP "${size}" size)
    math(EXPR at "${at} + 60 + ${size} + (${size} % 2)")
  endwhile()
endforeach()
