# SPDX-License-Identifier: MIT
# A text file of the Windows zip, as a Windows user opens it: CR LF line
# ends (the Notepad of older Windows shows a file with LF alone as one
# line), plain ASCII or else UTF-8 with a byte order mark (without one,
# Notepad may take the bytes for the ANSI code page), and no markup at the
# top: the SPDX line that opens each of our sources, as an HTML comment
# or as it is, is left out (LICENSE.txt beside it is the licence). With
# GROFF given, INPUT is the manual page; its UNIX passages are put into
# their Windows form (WindowsManual.cmake) and it is rendered as plain
# text (a Windows user has no man).
#   cmake -DINPUT=... -DOUTPUT=... [-DGROFF=...] -P WindowsText.cmake
file(READ ${INPUT} text)
string(REPLACE "\r\n" "\n" text "${text}")
if(GROFF)
  function(windows_passage from to)
    string(FIND "${text}" "${from}" found)
    if(found LESS 0)
      message(FATAL_ERROR "${INPUT} no longer holds this passage of cmake/WindowsManual.cmake:\n${from}")
    endif()
    string(REPLACE "${from}" "${to}" text "${text}")
    set(text "${text}" PARENT_SCOPE)
  endfunction()
  include(${CMAKE_CURRENT_LIST_DIR}/WindowsManual.cmake)
  set(windows_page ${OUTPUT}.1)
  file(WRITE ${windows_page} "${text}")
  execute_process(COMMAND ${GROFF} -man -Tascii -P-cbou ${windows_page}
    OUTPUT_VARIABLE text RESULT_VARIABLE status)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "groff could not render ${INPUT} as text")
  endif()
endif()
string(REGEX REPLACE "^(<!-- *)?SPDX-License-Identifier:[^\n]*\n\n?" "" text "${text}")
if(text MATCHES "^[ \n]*<")
  message(FATAL_ERROR "${INPUT} opens with markup, which Notepad shows as it is")
endif()
string(REPLACE "\n" "\r\n" text "${text}")
# A byte outside printable ASCII is one of UTF-8, which a byte order mark
# announces.
if(text MATCHES "[^\t\r\n -~]")
  string(ASCII 239 187 191 bom)
  string(PREPEND text "${bom}")
endif()
file(WRITE ${OUTPUT} "${text}")
