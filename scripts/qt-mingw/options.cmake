# Qt's configure options for the window program's Windows builds, an initial
# cache for Qt's CMake (cmake -C); scripts/build-qt-mingw.sh passes the
# install prefix, the host tools and the toolchain. One line each on why.

# One vq5320_gui.exe that needs only Windows' own DLLs: nothing to deploy beside it.
set(BUILD_SHARED_LIBS OFF CACHE BOOL "")
set(CMAKE_BUILD_TYPE Release CACHE STRING "")
# Only the libraries are installed: Qt's own tests and examples would triple the build.
set(QT_BUILD_TESTS OFF CACHE BOOL "")
set(QT_BUILD_EXAMPLES OFF CACHE BOOL "")

# Modules the window does not use (it needs Core, Gui, Widgets and Test only).
set(FEATURE_sql OFF CACHE BOOL "")
set(FEATURE_network OFF CACHE BOOL "")
set(FEATURE_dbus OFF CACHE BOOL "")
set(FEATURE_printsupport OFF CACHE BOOL "")
set(FEATURE_concurrent OFF CACHE BOOL "")
set(FEATURE_xml OFF CACHE BOOL "")
# The window paints with the raster engine: no OpenGL, no Vulkan.
set(INPUT_opengl no CACHE STRING "")
set(FEATURE_vulkan OFF CACHE BOOL "")
# Qt's own Unicode tables and Windows' locale data suffice; Debian has no MinGW build of ICU.
set(FEATURE_icu OFF CACHE BOOL "")
# No compressed resources, JPEG images or FreeType fonts in the window (Windows renders text with GDI).
set(FEATURE_zstd OFF CACHE BOOL "")
set(FEATURE_jpeg OFF CACHE BOOL "")
set(FEATURE_freetype OFF CACHE BOOL "")
# GDI paints the widgets; the Direct2D plugin is a second platform plugin nobody starts.
set(FEATURE_direct2d OFF CACHE BOOL "")
# 6.4.2 builds its DirectWrite font database only with Direct2D but refers to it with DirectWrite 3 alone (which Debian's MinGW has): the windows plugin would not link.
set(FEATURE_directwrite3 OFF CACHE BOOL "")
# Debian's source leaves out the bundled wintab headers that the tablet code needs.
set(FEATURE_tabletevent OFF CACHE BOOL "")

# Qt's bundled copies, compiled with the same MinGW: no MinGW builds of these to install.
set(FEATURE_system_zlib OFF CACHE BOOL "")
set(FEATURE_system_pcre2 OFF CACHE BOOL "")
set(FEATURE_system_png OFF CACHE BOOL "")
set(FEATURE_system_harfbuzz OFF CACHE BOOL "")
set(FEATURE_system_doubleconversion OFF CACHE BOOL "")
