# Runs a Qt Test program of a Windows build under EMULATOR (wine64) with its
# results in a file, then prints them: what the program writes to its standard
# output under wine does not reach CTest.
set(results ${PROGRAM}.results.txt)
file(REMOVE ${results})
execute_process(COMMAND ${EMULATOR} ${PROGRAM} ${ARGUMENTS} -o ${results},txt RESULT_VARIABLE code)
if(EXISTS ${results})
  file(READ ${results} text)
  message("${text}")
endif()
if(NOT code STREQUAL "0")
  message(FATAL_ERROR "${PROGRAM} ended with ${code}")
endif()
