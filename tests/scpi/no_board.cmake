# Runs the SCPI server over the vendor library's back end given a file that is
# not there: it must end at once with the "no board" exit (3), giving the
# reason and what to do, once, on standard error.
execute_process(COMMAND ${CMAKE_COMMAND} -E env VQ5320_USB=d2xx VQ5320_D2XX_LIBRARY=/nonexistent.so ${SERVER}
                RESULT_VARIABLE code ERROR_VARIABLE err OUTPUT_VARIABLE out TIMEOUT 20)
if(NOT code STREQUAL "3")
  message(FATAL_ERROR "vq5320_scpi ended with ${code}: ${err}")
endif()
string(REGEX MATCHALL "[^\n]*\n" lines "${err}")
list(LENGTH lines count)
list(GET lines -1 last)
if(NOT count EQUAL 2 OR NOT last MATCHES
   "^vq5320_scpi: FTDI's D2XX library /nonexistent.so could not be loaded: .*No such file or directory\\. Install FTDI's D2XX driver, or put libftd2xx.so beside the program: this build needs libftd2xx.so\\.\n$")
  message(FATAL_ERROR "unexpected standard error:\n${err}")
endif()
