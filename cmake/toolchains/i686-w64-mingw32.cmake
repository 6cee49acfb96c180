# 32-bit Windows (i386) with Debian's mingw-w64. The tests run where wine can
# run 32-bit programs.
set(VQ5320_MINGW_TARGET i686-w64-mingw32)
set(CMAKE_SYSTEM_PROCESSOR X86)
include(${CMAKE_CURRENT_LIST_DIR}/mingw-w64.cmake)

# The i386 program computes frequencies in the x87 80-bit format.
set(VQ5320_EXTENDED_X87 ON CACHE BOOL "Use the x87 80-bit long double as the frequency type")

find_program(VQ5320_WINE NAMES wine NO_CMAKE_FIND_ROOT_PATH)
if(VQ5320_WINE)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${VQ5320_WINE})
endif()
