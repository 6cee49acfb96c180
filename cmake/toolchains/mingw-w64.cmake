# Shared part of the Windows cross builds with Debian's mingw-w64: the
# including toolchain file sets VQ5320_MINGW_TARGET (the target triplet) and
# CMAKE_SYSTEM_PROCESSOR.
set(CMAKE_SYSTEM_NAME Windows)

# The compilers with the POSIX thread model: GoogleTest needs std::mutex,
# which GCC 12 offers only there on Windows.
set(CMAKE_C_COMPILER ${VQ5320_MINGW_TARGET}-gcc-posix)
set(CMAKE_CXX_COMPILER ${VQ5320_MINGW_TARGET}-g++-posix)
set(CMAKE_RC_COMPILER ${VQ5320_MINGW_TARGET}-windres)

set(CMAKE_FIND_ROOT_PATH /usr/${VQ5320_MINGW_TARGET})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# The MinGW run-time (libgcc, libstdc++, winpthread) is linked in, so the
# programs and DLLs need nothing beside them but Windows' own DLLs.
set(CMAKE_EXE_LINKER_FLAGS_INIT -static)
set(CMAKE_SHARED_LINKER_FLAGS_INIT -static)
set(CMAKE_MODULE_LINKER_FLAGS_INIT -static)

# The installed GoogleTest libraries are for the build machine: the tests
# compile Debian's GoogleTest source with this compiler instead.
if(EXISTS /usr/src/googletest/googletest/CMakeLists.txt)
  set(VQ5320_GTEST_SOURCE_DIR /usr/src/googletest/googletest CACHE PATH "GoogleTest source built with the tests")
endif()
