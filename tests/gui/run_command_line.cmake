# Runs PROGRAM with the eight set-up parameters (PARAMETERS, a list) and checks
# its exit code, the register words the simulated board latched
# (CAPTURE/QM000001.log) and that it kept no settings. With ARGV0 the program is started under that first
# argument, as a caller may start it on Windows. EMULATOR runs a Windows
# build (wine64).
file(REMOVE_RECURSE ${CAPTURE})
file(MAKE_DIRECTORY ${CAPTURE})
set(command ${EMULATOR} ${PROGRAM} ${PARAMETERS})
if(DEFINED ARGV0)
  set(command bash -c "exec -a \"$0\" \"$@\"" ${ARGV0} ${command})
endif()
# Under wine on a busy machine a start takes up to half a minute.
set(timeout 20)
if(DEFINED EMULATOR)
  set(timeout 100)
endif()
execute_process(COMMAND ${command} RESULT_VARIABLE code TIMEOUT ${timeout})
if(NOT code STREQUAL "0")
  message(FATAL_ERROR "vq5320_gui ended with ${code}")
endif()
# The window never showed: it keeps nothing for its next start (the test's
# XDG_CONFIG_HOME is CAPTURE/config).
if(EXISTS ${CAPTURE}/config/Quellmar)
  message(FATAL_ERROR "vq5320_gui with parameters kept settings in ${CAPTURE}/config/Quellmar")
endif()

file(STRINGS ${CAPTURE}/QM000001.log words)
# The last register 4 word of each channel carries the output switch (bit 5)
# and the power step (bits 4:3): CH1 on at step 3, CH2 on at step 0. The last
# register 0 word of CH2 carries N = 480 of 2.4 GHz (bits 30:15).
set(channels CH1 CH2 CH2)
set(registers R4 R4 R0)
set(masks 0x38 0x38 0x7FFF8000)
set(fields_expected 0x38 0x20 0xf00000)
foreach(channel register mask expected IN ZIP_LISTS channels registers masks fields_expected)
  set(last "")
  foreach(line IN LISTS words)
    if(line MATCHES "^${channel} ${register} 0x([0-9A-F]+)$")
      set(last ${CMAKE_MATCH_1})
    endif()
  endforeach()
  if(last STREQUAL "")
    message(FATAL_ERROR "${channel} latched no ${register} word")
  endif()
  math(EXPR fields "0x${last} & ${mask}" OUTPUT_FORMAT HEXADECIMAL)
  if(NOT fields STREQUAL expected)
    message(FATAL_ERROR "${channel} ${register} is 0x${last}: fields ${fields}, expected ${expected}")
  endif()
endforeach()
