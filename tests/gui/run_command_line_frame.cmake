# Runs PROGRAM with the eight set-up parameters twice, without VQ5320_BUS and
# with VQ5320_BUS=frame: the simulated board must receive the same pin bytes,
# the second time in one write per register frame (CAPTURE/<run>/QM000001.*).
# EMULATOR, when not empty, runs a Windows build (wine64).
file(REMOVE_RECURSE ${CAPTURE})
foreach(bus byte frame)
  file(MAKE_DIRECTORY ${CAPTURE}/${bus})
  execute_process(COMMAND ${CMAKE_COMMAND} -E env VQ5320_BUS=${bus} VQ5320_SIM_CAPTURE=${CAPTURE}/${bus}
                          XDG_CONFIG_HOME=${CAPTURE}/${bus}/config
                          ${EMULATOR} ${PROGRAM} 1 100.0e6 2.4e9 1 1 0 3 1
                  RESULT_VARIABLE code TIMEOUT 100)
  if(NOT code STREQUAL "0")
    message(FATAL_ERROR "vq5320_gui with VQ5320_BUS=${bus} ended with ${code}")
  endif()
  file(READ ${CAPTURE}/${bus}/QM000001.bin bytes_${bus} HEX)
  file(STRINGS ${CAPTURE}/${bus}/QM000001.writes writes_${bus})
endforeach()

if(bytes_byte STREQUAL "" OR NOT bytes_byte STREQUAL bytes_frame)
  message(FATAL_ERROR "the pin bytes differ between one write per pin change and one per frame")
endif()
string(LENGTH "${bytes_byte}" digits)
math(EXPR sent "${digits} / 2")
list(LENGTH writes_byte byte_writes)
if(NOT byte_writes EQUAL sent)
  message(FATAL_ERROR "without VQ5320_BUS: ${byte_writes} writes for ${sent} bytes")
endif()
# 28 register words and the two single pin bytes of the reference and the reset.
list(LENGTH writes_frame frame_writes)
list(FILTER writes_frame INCLUDE REGEX "^100$")
list(LENGTH writes_frame frames)
if(NOT frame_writes EQUAL 30 OR NOT frames EQUAL 28)
  message(FATAL_ERROR "with VQ5320_BUS=frame: ${frame_writes} writes, ${frames} of 100 bytes")
endif()
