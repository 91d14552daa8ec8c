# SPDX-License-Identifier: MIT
# A text file of the Windows zip, with CR LF line ends: the Notepad of
# older Windows shows a file with LF alone as one line. With GROFF given,
# INPUT is a manual page and is rendered as plain text first (a Windows
# user has no man).
#   cmake -DINPUT=... -DOUTPUT=... [-DGROFF=...] -P WindowsText.cmake
if(GROFF)
  execute_process(COMMAND ${GROFF} -man -Tascii -P-cbou ${INPUT}
    OUTPUT_VARIABLE text RESULT_VARIABLE status)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "groff could not render ${INPUT} as text")
  endif()
else()
  file(READ ${INPUT} text)
endif()
string(REPLACE "\r\n" "\n" text "${text}")
string(REPLACE "\n" "\r\n" text "${text}")
file(WRITE ${OUTPUT} "${text}")
