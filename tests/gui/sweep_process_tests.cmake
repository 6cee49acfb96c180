# The real window program as a user starts it, driven through an X server of
# the test's own with xdotool (scripts/install-deps.sh installs both). Linux
# only: under wine, scripts/test-windows-window.sh does the same for the
# Windows build.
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
  add_test(NAME tst_real_sweep COMMAND ${CMAKE_COMMAND} -E echo "tst_real_sweep skipped: ${missing} not found")
  set_tests_properties(tst_real_sweep PROPERTIES SKIP_REGULAR_EXPRESSION "^tst_real_sweep skipped: " TIMEOUT 60)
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
