#!/usr/bin/env bash
# The window program for Windows (x86-64), run by scripts/test-windows.sh:
#  - Qt for MinGW from Debian's source (scripts/build-qt-mingw.sh), and the
#    plot library QCustomPlot against it (scripts/build-qcustomplot-mingw.sh),
#    each built once into a cache outside the clone and reused;
#  - vq5320_gui.exe and the window's tests against it (build/win64/window);
#  - under wine64 on an Xvfb display, with the stand-in FTD2XX64.DLL beside
#    the program: the started window must send the board what the Linux build
#    sends, and so must the command-line hand-off; then the window's tests,
#    side by side.
# Each part prints its time.
set -euo pipefail
# shellcheck source=scripts/lib.sh
source "$(dirname "$0")/lib.sh"
install_deps
wine_retries_begin
export LC_ALL=C
started=$EPOCHREALTIME

mark=$EPOCHREALTIME
scripts/build-qt-mingw.sh x86_64-w64-mingw32
qt=$(scripts/build-qt-mingw.sh --prefix x86_64-w64-mingw32)
echo "Qt for MinGW: $(since "$mark")"
mark=$EPOCHREALTIME
scripts/build-qcustomplot-mingw.sh x86_64-w64-mingw32
qcustomplot=$(scripts/build-qcustomplot-mingw.sh --prefix x86_64-w64-mingw32)
echo "QCustomPlot for MinGW: $(since "$mark")"

# Qt's toolchain file finds the cross Qt (the project's own would stop the
# search at its root path) and loads the project's MinGW settings after it.
dir=build/win64/window
mark=$EPOCHREALTIME
echo "== $dir"
cmake -S . -B "$dir" -G Ninja --toolchain "$qt/lib/cmake/Qt6/qt.toolchain.cmake" \
  -DQT_CHAINLOAD_TOOLCHAIN_FILE="$root/cmake/toolchains/x86_64-w64-mingw32.cmake" -DCMAKE_BUILD_TYPE=Release \
  -DQCustomPlotQt6_DIR="$qcustomplot/lib/cmake/QCustomPlotQt6"
cmake --build "$dir" -j "$jobs" --target gui/all tests/gui/all vq5320_standin_d2xx
# Qt, its platform plugin and the MinGW run-time are linked in: nothing but
# Windows' own DLLs beside the program and its tests.
mapfile -t files < <(windows_binaries "$dir")
printf '%s\n' "${files[@]}" | grep -qx "$dir/gui/vq5320_gui.exe" || fail "no $dir/gui/vq5320_gui.exe"
for file in "${files[@]}"; do
  if x86_64-w64-mingw32-objdump -p "$file" | grep -E -i "DLL Name: (libstdc\+\+|libgcc_s|libwinpthread|Qt6)"; then
    fail "$file needs a DLL of Qt or of the MinGW run-time"
  fi
done
echo "$dir: ${#files[@]} programs and DLLs need no DLL of Qt or of the MinGW run-time"
# The program carries its manifest and its icon.
resources=$(x86_64-w64-mingw32-windres -i "$dir/gui/vq5320_gui.exe" -O rc)
if ! grep -q '^1 24 /\* RT_MANIFEST \*/$' <<<"$resources" ||
  ! grep -q '^"IDI_ICON1" 14 /\* RT_GROUP_ICON \*/$' <<<"$resources"; then
  fail "$dir/gui/vq5320_gui.exe lacks its manifest or its icon"
fi
echo "Windows window build: $(since "$mark")"

# The Linux window, the reference for what the board must receive.
mark=$EPOCHREALTIME
cmake -S . -B "$dir/linux" -G Ninja -DCMAKE_BUILD_TYPE=Debug -DVQ5320_BUILD_TESTS=OFF
cmake --build "$dir/linux" -j "$jobs" --target vq5320_gui
echo "Linux reference build: $(since "$mark")"

# An X server for wine to draw on.
start_xvfb "$dir/xvfb"
stop_xvfb() { kill "$xvfb_pid" 2>/dev/null || true; }
trap stop_xvfb EXIT
display=$xvfb_display

# The window's own wine prefix. Its server stays up for the whole step (see
# scripts/test-windows.sh). Arial and Courier New, which the form names, are
# not in wine: wine's font replacements make them families of Liberation's
# faces of the same metrics (Windows' font substitutes would not be listed
# among the families Qt enumerates, and the memo would not be fixed-pitch).
wine64=$(command -v wine64 || echo /usr/lib/wine/wine64)
wineserver=/usr/lib/wine/wineserver64
[ -x "$wineserver" ] || wineserver=$(command -v wineserver)
export WINEPREFIX=$root/$dir/wine WINEARCH=win64 WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
unset DISPLAY
mark=$EPOCHREALTIME
mkdir -p "$WINEPREFIX"
"$wineserver" -k 2>/dev/null || true
"$wineserver" -p
trap '"$wineserver" -k 2>/dev/null || true; stop_xvfb' EXIT
{
  "$wine64" wineboot --init
  for face in "Arial|Liberation Sans" "Courier New|Liberation Mono"; do
    "$wine64" reg add 'HKCU\Software\Wine\Fonts\Replacements' /v "${face%|*}" /d "${face#*|}" /f
  done
} >"$dir/wineboot.log" 2>&1 || { cat "$dir/wineboot.log" >&2; exit 1; }
export DISPLAY=$display
echo "wine prefix started: $(since "$mark")"

# The program as it ships, beside the stand-in D2XX library: the default back
# end loads FTD2XX64.DLL from beside it.
run=$dir/run
rm -rf "$run"
mkdir -p "$run"
cp "$dir/gui/vq5320_gui.exe" "$dir/sim/standin_d2xx/FTD2XX64.DLL" "$run/"

# Runs the Windows and the Linux window with the same parameters on one
# simulated board each: both must end with 0 and the boards must have
# received the same pin bytes and latched the same register words. With
# started=yes the window is started without parameters, and ends once its
# start-up is done by saving its picture (VQ5320_SCREENSHOT; under wine Qt's
# screen grab gives a black screen, so docs/window-windows.png is taken from
# the X server instead).
compare_window() {
  local name=$1
  shift
  local windows=$run/$name linux=$run/$name-linux status=0
  local windows_env=() linux_env=()
  mkdir -p "$windows" "$linux"
  if [ "${started:-}" = yes ]; then
    windows_env=(VQ5320_SCREENSHOT="$name/window.png")
    linux_env=(VQ5320_SCREENSHOT="$linux/window.png")
  fi
  echo "\$ vq5320_gui.exe $*"
  (cd "$run" && env -u VQ5320_USB -u VQ5320_D2XX_LIBRARY -u VQ5320_SIM_DEVICES VQ5320_SIM_CAPTURE="$name" \
    "${windows_env[@]}" timeout 60 "$wine64" ./vq5320_gui.exe "$@") >"$windows/out.txt" 2>&1 || status=$?
  if [ "$status" -ne 0 ]; then
    echo "vq5320_gui.exe ended with $status" >&2
    cat "$windows/out.txt" >&2
    return 1
  fi
  env QT_QPA_PLATFORM=offscreen VQ5320_USB=simulator VQ5320_SIM_CAPTURE="$linux" "${linux_env[@]}" \
    timeout 60 "$dir/linux/gui/vq5320_gui" "$@"
  tr -d '\r' <"$windows/QM000001.log" >"$windows/QM000001.lf.log"
  [ -s "$windows/QM000001.bin" ]
  cmp "$linux/QM000001.bin" "$windows/QM000001.bin"
  diff -u "$linux/QM000001.log" "$windows/QM000001.lf.log"
  echo "same capture as the Linux build ($(wc -l <"$windows/QM000001.lf.log") register words)"
}

mark=$EPOCHREALTIME
# Started without parameters the window resets card 1 and loads channel 1.
started=yes compare_window start-up
compare_window hand-off 1 100.0e6 2.4e9 1 1 0 3 1
echo "The window under wine64: $(since "$mark")"

# The tests side by side: each program is a wine process of its own, and all
# of them are served by the one wine server started above (the prefix's).
# They share the X display without getting in each other's way: Qt Test
# hands its clicks and keys to the widgets themselves, not through the X
# server. A test that wine did not start gets one more run (see
# ctest_under_wine in scripts/lib.sh).
mark=$EPOCHREALTIME
echo "== window tests under wine64"
ctest_under_wine "$dir/tests/gui" -j "$jobs" --timeout 300
echo "Window tests under wine64: $(since "$mark")"

echo "Windows window step: $(since "$started")"
