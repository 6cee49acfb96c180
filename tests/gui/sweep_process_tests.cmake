# The real window program as a user starts it, and the Sweep page in a window
# of the test's own, each on an X server of the test's own and driven with
# xdotool (scripts/install-deps.sh installs both). Linux only: under wine,
# scripts/test-windows-window.sh does the same for the Windows build.
if(CMAKE_CROSSCOMPILING OR WIN32)
  return()
endif()
find_program(VQ5320_XVFB Xvfb)
find_program(VQ5320_XDOTOOL xdotool)
set(missing "")
if(NOT VQ5320_XVFB)
  list(APPEND missing Xvfb)
endif()
if(NOT VQ5320_XDOTOOL)
  list(APPEND missing xdotool)
endif()
if(missing)
  list(JOIN missing " and " missing)
  if(VQ5320_STRICT_TESTS)
    message(FATAL_ERROR "tst_real_sweep needs ${missing}, not found (scripts/install-deps.sh installs what the tests need)")
  endif()
  # Registered all the same, as a test that says it did not run: CTest's
  # summary then lists it as skipped.
  foreach(test tst_real_sweep tst_real_sweep_page)
    add_test(NAME ${test} COMMAND ${CMAKE_COMMAND} -E echo "${test} skipped: ${missing} not found")
    set_tests_properties(${test} PROPERTIES SKIP_REGULAR_EXPRESSION "^${test} skipped: " TIMEOUT 60)
  endforeach()
  return()
endif()
add_executable(tst_real_sweep tst_real_sweep.cpp)
set_target_properties(tst_real_sweep PROPERTIES AUTOMOC ON)
target_link_libraries(tst_real_sweep PRIVATE Qt6::Test)
target_compile_definitions(tst_real_sweep PRIVATE VQ5320_GUI_PROGRAM="$<TARGET_FILE:vq5320_gui>"
  VQ5320_XVFB="${VQ5320_XVFB}" VQ5320_XDOTOOL="${VQ5320_XDOTOOL}")
add_dependencies(tst_real_sweep vq5320_gui)
add_test(NAME tst_real_sweep COMMAND tst_real_sweep)
vq5320_timeout(real_sweep_timeout 300)
set_tests_properties(tst_real_sweep PROPERTIES TIMEOUT ${real_sweep_timeout})
# The program runs on the xcb platform here, not offscreen: under the
# sanitizers its D-Bus library's buffer would count as the program's leak.
if(VQ5320_SANITIZE)
  set_tests_properties(tst_real_sweep PROPERTIES
    ENVIRONMENT "LSAN_OPTIONS=suppressions=${CMAKE_CURRENT_SOURCE_DIR}/lsan-xcb.supp")
endif()

# The Sweep page in-process on an X server of the test's own (Qt's xcb
# platform, not offscreen), driven with xdotool: its layout in the X server's
# fonts, a late continuous sweep's memory and notice, a 100000-point list
# through the real file dialog.
add_executable(tst_real_sweep_page tst_real_sweep_page.cpp)
set_target_properties(tst_real_sweep_page PROPERTIES AUTOMOC ON)
target_link_libraries(tst_real_sweep_page PRIVATE vq5320_gui_test_support)
target_compile_definitions(tst_real_sweep_page PRIVATE VQ5320_XVFB="${VQ5320_XVFB}"
  VQ5320_XDOTOOL="${VQ5320_XDOTOOL}")
add_test(NAME tst_real_sweep_page COMMAND tst_real_sweep_page)
set_tests_properties(tst_real_sweep_page PROPERTIES TIMEOUT ${real_sweep_timeout})
if(VQ5320_SANITIZE)
  set_tests_properties(tst_real_sweep_page PROPERTIES
    ENVIRONMENT "LSAN_OPTIONS=suppressions=${CMAKE_CURRENT_SOURCE_DIR}/lsan-xcb.supp")
endif()
