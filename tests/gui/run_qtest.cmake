# Runs a Qt Test program of a Windows build under EMULATOR (wine64) with its
# results in a file, then prints them: what the program writes to its standard
# output under wine does not reach CTest. Each run has a file of its own, as
# the tests may run at the same time. A program still running after LIMIT
# seconds is stopped.
string(RANDOM LENGTH 12 run)
set(results ${PROGRAM}.${run}.results.txt)
execute_process(COMMAND ${EMULATOR} ${PROGRAM} ${ARGUMENTS} -o ${results},txt RESULT_VARIABLE code TIMEOUT ${LIMIT})
if(EXISTS ${results})
  file(READ ${results} text)
  file(REMOVE ${results})
  message("${text}")
elseif(NOT code STREQUAL "0")
  # The program never came as far as its tests. scripts/lib.sh reads this
  # message as the program having printed nothing (wine's start failure).
  message(FATAL_ERROR "${PROGRAM} ended with ${code} and wrote no results")
else()
  message(FATAL_ERROR "${PROGRAM} wrote no results, yet ended with 0")
endif()
if(NOT code STREQUAL "0")
  message(FATAL_ERROR "${PROGRAM} ended with ${code}")
endif()
