# 64-bit Windows (x86-64) with Debian's mingw-w64; the tests run under wine64.
set(VQ5320_MINGW_TARGET x86_64-w64-mingw32)
set(CMAKE_SYSTEM_PROCESSOR AMD64)
include(${CMAKE_CURRENT_LIST_DIR}/mingw-w64.cmake)

# Debian keeps wine64 out of PATH, beside its wine loader script.
find_program(VQ5320_WINE64 NAMES wine64 PATHS /usr/lib/wine NO_CMAKE_FIND_ROOT_PATH)
if(VQ5320_WINE64)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${VQ5320_WINE64})
endif()
