#!/usr/bin/env bash
# The window program for Windows (x86-64), run by scripts/test-windows.sh:
#  - Qt for MinGW from Debian's source (scripts/build-qt-mingw.sh), and the
#    plot library QCustomPlot against it (scripts/build-qcustomplot-mingw.sh),
#    each built once into a cache outside the clone and reused;
#  - vq5320_gui.exe and the window's tests against it (build/win64/window);
#  - under wine64 on an Xvfb display, with the stand-in FTD2XX64.DLL beside
#    the program: the started window must send the board what the Linux build
#    sends, and so must the command-line hand-off; a sweep run and stopped
#    from the keyboard, then the window closed, must leave whole frames and
#    the link closed; then the window's tests, side by side.
# Each part prints its time.
set -euo pipefail
# shellcheck source=scripts/lib.sh
source "$(dirname "$0")/lib.sh"
install_deps
wine_retries_begin
export LC_ALL=C
started=$EPOCHREALTIME

dir=build/win64/window
mark=$EPOCHREALTIME
configure_windows_window "$dir" Release
cmake --build "$dir" -j "$jobs" --target gui/all tests/gui/all vq5320_standin_d2xx
# Qt, its platform plugin and the MinGW run-time are linked in: nothing but
# Windows' own DLLs beside the program and its tests.
mapfile -t files < <(windows_binaries "$dir")
printf '%s\n' "${files[@]}" | grep -x "$dir/gui/vq5320_gui.exe" >/dev/null || fail "no $dir/gui/vq5320_gui.exe"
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
  # A fresh board each run, as the Linux build's simulated one is: the board
  # locks and records of its own (the folder goes with $run).
  (cd "$run" && env -u VQ5320_USB -u VQ5320_D2XX_LIBRARY -u VQ5320_SIM_DEVICES VQ5320_SIM_CAPTURE="$name" \
    VQ5320_BOARD_LOCKS="$name.locks" "${windows_env[@]}" timeout 60 "$wine64" ./vq5320_gui.exe "$@") \
    >"$windows/out.txt" 2>&1 || status=$?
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

# A sweep in the window as a user runs it, through the X server: Alt+W for the
# Sweep page, Alt+R for the default sweep (101 points of CH1 while CH2 keeps
# running), Alt+T once points arrive, then a click on Close (its centre in the
# fixed 675x418 form; wine draws no frame without a window manager). The
# program must end by itself with 0, the sweep's link opened once and closed,
# each word latched a whole 100-byte frame, whole points of six words after
# the output's switch word, the latch lines idle high and nothing after the
# stop. A slow pin rate makes a point take 30 ms and the sweep 3 s, so that
# the stop lands in its middle. VQ5320_WINDOW_PICTURE=FILE also pictures the
# window from the X server half a second into the sweep, for the
# documentation (ImageMagick's import, which install-deps.sh leaves out): the
# sweep then runs at its own pace, as the picture should show it.
sweep_window() {
  local capture=$run/sweep pin_rate=20000 window="" status=0 pid started_words started_bytes started_links
  local words bytes last swept
  if [ -n "${VQ5320_WINDOW_PICTURE:-}" ]; then
    pin_rate=0
  fi
  mkdir -p "$capture"
  (cd "$run" && env -u VQ5320_USB -u VQ5320_D2XX_LIBRARY -u VQ5320_SIM_DEVICES VQ5320_SIM_CAPTURE=sweep \
    VQ5320_BOARD_LOCKS=sweep.locks VQ5320_SIM_PIN_RATE=$pin_rate timeout 180 "$wine64" ./vq5320_gui.exe) \
    >"$capture/out.txt" 2>&1 &
  pid=$!
  # The start-up runs before the window is mapped: once it shows, its words
  # are in. Its class is the program's file name.
  for _ in $(seq 1200); do
    window=$(xdotool search --onlyvisible --class '^vq5320_gui\.exe$' 2>/dev/null | head -n 1) || true
    if [ -n "$window" ] || ! kill -0 "$pid" 2>/dev/null; then
      break
    fi
    sleep 0.1
  done
  [ -n "$window" ] || { cat "$capture/out.txt" >&2; fail "vq5320_gui.exe showed no window"; }
  started_words=$(wc -l <"$capture/QM000001.log")
  started_bytes=$(stat -c %s "$capture/QM000001.bin")
  started_links=$(wc -l <"$capture/QM000001.link")
  started_writes=$(wc -l <"$capture/QM000001.writes")
  xdotool windowfocus --sync "$window" key alt+w key alt+r
  local ran=$EPOCHREALTIME
  # One point in (the switch word and six) and the next on its way.
  for _ in $(seq 1200); do
    [ "$(wc -l <"$capture/QM000001.log")" -gt $((started_words + 7)) ] && break
    sleep 0.05
  done
  [ "$(wc -l <"$capture/QM000001.log")" -gt $((started_words + 7)) ] || fail "Alt+R started no sweep"
  if [ -n "${VQ5320_WINDOW_PICTURE:-}" ]; then
    sleep "$(awk -v from="$ran" -v to="$EPOCHREALTIME" 'BEGIN { left = 0.5 - (to - from); print (left > 0 ? left : 0) }')"
    eval "$(xdotool getwindowgeometry --shell "$window")"
    import -window root -crop "${WIDTH}x${HEIGHT}+${X}+${Y}" +repage "$VQ5320_WINDOW_PICTURE"
    echo "the window during its sweep: $VQ5320_WINDOW_PICTURE"
  fi
  xdotool key alt+t
  # The sweep's link closed: its open and close follow the start-up's.
  for _ in $(seq 1200); do
    [ "$(wc -l <"$capture/QM000001.link")" -ge $((started_links + 2)) ] && break
    sleep 0.05
  done
  words=$(wc -l <"$capture/QM000001.log")
  xdotool mousemove --window "$window" 618 380 click 1
  wait "$pid" || status=$?
  [ "$status" -eq 0 ] || { cat "$capture/out.txt" >&2; fail "vq5320_gui.exe ended with $status after its sweep"; }
  [ "$(tail -n +$((started_links + 1)) "$capture/QM000001.link" | tr -d '\r' | tr '\n' ' ')" = "open close " ] ||
    fail "the sweep's link was not opened once and closed: $(tr -d '\r' <"$capture/QM000001.link" | tr '\n' ' ')"
  [ "$(wc -l <"$capture/QM000001.log")" -eq "$words" ] || fail "words were latched after the stop"
  bytes=$(stat -c %s "$capture/QM000001.bin")
  # Whole frames: 100 pin bytes a latched word, beside the one-byte writes of
  # the pin levels alone (the sweep sets them again as it takes up the board
  # it keeps running).
  levels=$(tail -n +$((started_writes + 1)) "$capture/QM000001.writes" | tr -d '\r' | grep -cx 1 || true)
  [ $((bytes - started_bytes - levels)) -eq $((100 * (words - started_words))) ] ||
    fail "a frame was cut: $((bytes - started_bytes)) pin bytes ($levels of pin levels alone) for $((words - started_words)) words"
  last=$(tail -c 1 "$capture/QM000001.bin" | od -An -tu1 | tr -d ' ')
  [ $((last & 3)) -eq 3 ] || fail "the last pin byte $last leaves a latch line low"
  swept=$((words - started_words - 1))
  if [ $((swept % 6)) -ne 0 ] || tail -n +$((started_words + 1)) "$capture/QM000001.log" | grep -v '^CH1 ' >/dev/null; then
    fail "the sweep's $((swept + 1)) words are no whole points of CH1"
  fi
  if [ -z "${VQ5320_WINDOW_PICTURE:-}" ] && [ $((swept / 6)) -ge 101 ]; then
    fail "Alt+T came after the sweep's last point"
  fi
  echo "sweep in the window: Alt+W, Alt+R, Alt+T, Close; $((swept / 6)) points, link closed, exit 0"
}

mark=$EPOCHREALTIME
sweep_window
echo "The window's sweep under wine64: $(since "$mark")"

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
