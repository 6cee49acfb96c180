# Qt's build for Windows with the project's MinGW settings, for the target in
# the environment's VQ5320_MINGW_TARGET (try_compile projects read this file
# again and see the environment too). No wine emulator: Qt's build runs
# nothing that it compiles.
set(VQ5320_MINGW_TARGET $ENV{VQ5320_MINGW_TARGET})
if(VQ5320_MINGW_TARGET STREQUAL "x86_64-w64-mingw32")
  set(CMAKE_SYSTEM_PROCESSOR AMD64)
elseif(VQ5320_MINGW_TARGET STREQUAL "i686-w64-mingw32")
  set(CMAKE_SYSTEM_PROCESSOR X86)
else()
  message(FATAL_ERROR "VQ5320_MINGW_TARGET: x86_64-w64-mingw32 or i686-w64-mingw32, not '${VQ5320_MINGW_TARGET}'")
endif()
include(${CMAKE_CURRENT_LIST_DIR}/../../cmake/toolchains/mingw-w64.cmake)
