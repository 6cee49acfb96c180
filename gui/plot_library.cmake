# QCustomPlot, which draws the window's plot, as QCustomPlotQt6::QCustomPlotQt6.
if(WIN32)
  # The static build of scripts/build-qcustomplot-mingw.sh, given as
  # -DQCustomPlotQt6_DIR=<its prefix>/lib/cmake/QCustomPlotQt6 (Qt's toolchain
  # file limits the search to its own and MinGW's roots). It brings its
  # licence texts and where its source is (QCUSTOMPLOT-SOURCE.txt).
  find_package(QCustomPlotQt6 REQUIRED)
  get_filename_component(VQ5320_QCUSTOMPLOT_PREFIX "${QCustomPlotQt6_DIR}/../../.." ABSOLUTE)
  if(EXISTS "${VQ5320_QCUSTOMPLOT_PREFIX}/licenses")
    install(DIRECTORY "${VQ5320_QCUSTOMPLOT_PREFIX}/licenses/" DESTINATION licenses/qcustomplot COMPONENT gui)
  endif()
  unset(VQ5320_QCUSTOMPLOT_PREFIX)
else()
  # Debian's libqcustomplot-dev: its package file does not look for Qt, and
  # its library needs print support.
  find_package(Qt6 REQUIRED COMPONENTS Widgets PrintSupport)
  find_package(QCustomPlotQt6 REQUIRED)
endif()
