# SPDX-License-Identifier: MIT
# Renders the manual page as plain text for the Windows zip: a Windows user
# has no man. Run as cmake -DGROFF=... -DPAGE=... -DOUTPUT=... -P this file.
execute_process(COMMAND ${GROFF} -man -Tascii -P-cbou ${PAGE}
  OUTPUT_FILE ${OUTPUT} RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  file(REMOVE ${OUTPUT})
  message(FATAL_ERROR "groff could not render ${PAGE} as text")
endif()
