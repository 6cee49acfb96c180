#!/usr/bin/env bash
# The Windows builds with Debian's mingw-w64, run after the Linux tests:
#  - x86-64 (build/win64): every driver test under wine64, and the console tool
#    with the stand-in FTD2XX64.DLL beside it, which must print and send to the
#    board exactly what the Linux build does;
#  - x86-64 in the x87 flavour (build/win64/x87): the i386 program's arithmetic
#    on the same MinGW run-time, its tests under wine64;
#  - i386 (build/win32): only what ships (the console programs and the
#    stand-in FTD2XX.DLL), built and linked, as this machine's kernel runs no
#    32-bit code;
#  - the window program for x86-64 (scripts/test-windows-window.sh);
#  - the archives and the setup programs (scripts/test-windows-archives.sh,
#    scripts/test-windows-setup.sh).
# Each part prints its time.
set -euo pipefail
# shellcheck source=scripts/lib.sh
source "$(dirname "$0")/lib.sh"
install_deps
wine_retries_begin
export LC_ALL=C
started=$EPOCHREALTIME

configure() {
  local dir=$1 toolchain=$2
  shift 2
  echo "== $dir"
  cmake -S . -B "$dir" -G Ninja --toolchain "cmake/toolchains/$toolchain.cmake" \
    -DCMAKE_BUILD_TYPE=Debug -DVQ5320_BUILD_GUI=OFF "$@"
}

# The programs and DLLs, the tests' included, must need no MinGW run-time
# DLL beside them.
check_imports() {
  local objdump=$1 dir=$2 file files
  mapfile -t files < <(windows_binaries "$dir")
  printf '%s\n' "${files[@]}" | grep '/vq5320_cli\.exe$' >/dev/null || fail "no vq5320_cli.exe in $dir"
  for file in "${files[@]}"; do
    if "$objdump" -p "$file" | grep -E -i "DLL Name: (libstdc\+\+|libgcc_s|libwinpthread)"; then
      fail "$file needs a MinGW run-time DLL"
    fi
  done
  echo "$dir: ${#files[@]} programs and DLLs need no MinGW run-time DLL"
}

# Windows starts a 32-bit program with the x87 unit at 53-bit precision; the
# MinGW start-up code resets it (fninit: 64-bit precision, rounding to
# nearest) before main. The x87 flavour relies on that: checked in the
# programs that ship.
check_x87_start_up() {
  local exe code
  for exe in build/win32/cli/vq5320_cli.exe build/win32/scpi/vq5320_scpi.exe; do
    code=$(i686-w64-mingw32-objdump -d --no-show-raw-insn "$exe")
    if ! grep -A1 '<__fpreset>:$' <<<"$code" | grep fninit >/dev/null ||
      ! awk '/<___tmainCRTStartup>:$/,/^$/' <<<"$code" | grep 'call.*<__fpreset>' >/dev/null; then
      fail "$exe: the start-up code does not reset the x87 unit before main"
    fi
  done
}

builds=$EPOCHREALTIME
mark=$EPOCHREALTIME
configure build/win64 x86_64-w64-mingw32
cmake --build build/win64 -j "$jobs"
echo "Build win64: $(since "$mark")"
mark=$EPOCHREALTIME
configure build/win64/x87 x86_64-w64-mingw32 -DVQ5320_EXTENDED_X87=ON
cmake --build build/win64/x87 -j "$jobs"
echo "Build win64/x87: $(since "$mark")"
# Nothing runs here for i386: the tests stay out, and of the rest only what
# the i386 archive packs (scripts/test-windows-archives.sh: the programs and
# the HTML pages) and the stand-in FTD2XX.DLL are built.
mark=$EPOCHREALTIME
configure build/win32 i686-w64-mingw32 -DVQ5320_EXTENDED_X87=ON -DVQ5320_BUILD_TESTS=OFF
cmake --build build/win32 -j "$jobs" --target vq5320_cli vq5320_scpi vq5320_html_docs vq5320_standin_d2xx
echo "Build win32: $(since "$mark")"
check_imports x86_64-w64-mingw32-objdump build/win64
check_imports x86_64-w64-mingw32-objdump build/win64/x87
check_imports i686-w64-mingw32-objdump build/win32
check_x87_start_up
echo "Windows builds: $(since "$builds")"

# The Linux console tool, the reference for what the board must receive.
mark=$EPOCHREALTIME
cmake -S . -B build/win64/linux-cli -G Ninja -DCMAKE_BUILD_TYPE=Debug -DVQ5320_BUILD_GUI=OFF -DVQ5320_BUILD_TESTS=OFF
cmake --build build/win64/linux-cli -j "$jobs" --target vq5320_cli
echo "Linux reference build: $(since "$mark")"

# A wine prefix of its own, under the build directory. The wine server stays
# up for the whole step: the services it starts with the prefix would
# otherwise hold the output pipe of the first program run under it.
wine64=$(command -v wine64 || echo /usr/lib/wine/wine64)
wineserver=/usr/lib/wine/wineserver64
[ -x "$wineserver" ] || wineserver=$(command -v wineserver)
export WINEPREFIX=$root/build/win64/wine WINEARCH=win64 WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
unset DISPLAY WAYLAND_DISPLAY
mark=$EPOCHREALTIME
mkdir -p "$WINEPREFIX"
# A server left by an interrupted run of this script would refuse the new one.
"$wineserver" -k 2>/dev/null || true
"$wineserver" -p
trap '"$wineserver" -k 2>/dev/null || true' EXIT
"$wine64" wineboot --init >build/win64/wineboot.log 2>&1 || { cat build/win64/wineboot.log >&2; exit 1; }
echo "wine prefix started: $(since "$mark")"

# A test that wine did not start gets one more run (see ctest_under_wine in
# scripts/lib.sh); any other failure fails here.
mark=$EPOCHREALTIME
echo "== driver tests under wine64"
ctest_under_wine build/win64 -j "$jobs" --timeout 300
echo "Tests under wine64: $(since "$mark")"

# The console tool as it ships: the default (d2xx) back end loads
# FTD2XX64.DLL by name from beside the program.
mark=$EPOCHREALTIME
run=build/win64/run
rm -rf "$run"
mkdir -p "$run/alone"
cp build/win64/cli/vq5320_cli.exe build/win64/sim/standin_d2xx/FTD2XX64.DLL "$run/"
cp build/win64/cli/vq5320_cli.exe "$run/alone/"

# Without the DLL beside it the program finds no board, and says which DLL to
# install.
status=0
(cd "$run/alone" && env -u VQ5320_USB -u VQ5320_D2XX_LIBRARY "$wine64" ./vq5320_cli.exe --list) \
  >"$run/alone/out.txt" 2>&1 || status=$?
if [ "$status" -ne 3 ] || ! grep -q "FTDI's D2XX library FTD2XX64.DLL could not be loaded: .* this build needs FTD2XX64.DLL" \
  "$run/alone/out.txt"; then
  echo "vq5320_cli.exe without FTD2XX64.DLL: exit code $status" >&2
  cat "$run/alone/out.txt" >&2
  exit 1
fi

# One set-up on both programs: the same lines printed, the same pin bytes
# and register words on the simulated board.
compare_set_up() {
  local name=$1
  shift
  local windows=$run/$name linux=$run/$name-linux
  mkdir -p "$windows" "$linux"
  echo "\$ vq5320_cli.exe $*"
  cat "${input:-/dev/null}" | (cd "$run" && env -u VQ5320_USB -u VQ5320_D2XX_LIBRARY -u VQ5320_SIM_DEVICES \
    VQ5320_SIM_CAPTURE="$name" "$wine64" ./vq5320_cli.exe "$@") | tr -d '\r' >"$windows/out.txt"
  # From the same folder, so that a file named relatively is the same file.
  (cd "$run" && VQ5320_USB=simulator VQ5320_SIM_CAPTURE="$root/$linux" "$root/build/win64/linux-cli/cli/vq5320_cli" \
    "$@" <"${input:-/dev/null}" >"$root/$linux/out.txt")
  cat "$windows/out.txt"
  tr -d '\r' <"$windows/QM000001.log" >"$windows/QM000001.lf.log"
  [ -s "$windows/QM000001.bin" ]
  diff -u "$linux/out.txt" "$windows/out.txt"
  cmp "$linux/QM000001.bin" "$windows/QM000001.bin"
  diff -u "$linux/QM000001.log" "$windows/QM000001.lf.log"
  echo "same output and capture as the Linux build ($(wc -l <"$windows/QM000001.lf.log") register words)"
}
compare_set_up setup 1 100.0e6 2.4e9 1 1 0 3 1
# Here the flavours part: the double flavour reaches F = 1296 (the x87 one 1297).
compare_set_up flavour 1 3716186157.5179 2.4e9 1 1 0 3 1
grep -qx "CH1 3716186157.517900 Hz" "$run/flavour/out.txt"
# A list on standard input through a pipe, which the Windows build reads on a
# thread of its own so that a stop can end the wait, and from a file.
printf '1G\n2.5G 0 -1dBm\n# end\n' >"$run/list.txt"
input=$root/$run/list.txt compare_set_up list-pipe list --card 1 --channel 1 --dwell 0 -
compare_set_up list-file list --card 1 --channel 1 --dwell 0 list.txt

# The SCPI server as it ships, beside the stand-in FTD2XX64.DLL: *IDN? and one
# frequency command through a loopback socket.
echo "== vq5320_scpi.exe under wine64"
mkdir -p "$run/scpi"
cp build/win64/scpi/vq5320_scpi.exe build/win64/sim/standin_d2xx/FTD2XX64.DLL "$run/scpi/"
/usr/bin/python3 tests/scpi/windows_check.py "$wine64" "$run/scpi"

# One owner per board, on a simulated board that programs share: the lock
# (LockFileEx) keeps a second program out while a sweep runs, and the record
# gives --no-reset the board's own reference.
echo "== one owner per board under wine64"
owner=$run/owner
mkdir -p "$owner"
owner_cli() {
  local status=0
  (cd "$owner" && env -u VQ5320_D2XX_LIBRARY VQ5320_USB=simulator VQ5320_SIM_DEVICES=VQ5320_A:QM000001 \
    VQ5320_SIM_BOARD=board "$wine64" ../vq5320_cli.exe "$@") >"$owner/out.txt" 2>"$owner/err.txt" || status=$?
  tr -d '\r' <"$owner/err.txt"
  return "$status"
}
expect_exit() {
  local expected=$1 status=0
  shift
  owner_cli "$@" || status=$?
  [ "$status" -eq "$expected" ] || fail "vq5320_cli.exe $*: exit code $status, not $expected"
}
expect_exit 0 1 100.0e6 2.4e9 1 1 3 3 1
expect_exit 8 sweep --card 1 --channel 1 --start 1.1G --stop 1.2G --points 2 --dwell 1ms --no-reset --reference int
expect_exit 0 sweep --card 1 --channel 1 --start 1.1G --stop 1.2G --points 2 --dwell 1ms --no-reset
grep -x "state known" "$owner/board/QM000001.record" >/dev/null || fail "no known record after the sweep"
grep -x "reference 1" "$owner/board/QM000001.record" >/dev/null || fail "the record lost the external reference"
# A sweep of 4 s in the background, and a set-up in its middle.
(cd "$owner" && env -u VQ5320_D2XX_LIBRARY VQ5320_USB=simulator VQ5320_SIM_DEVICES=VQ5320_A:QM000001 \
  VQ5320_SIM_BOARD=board "$wine64" ../vq5320_cli.exe sweep --card 1 --channel 1 --start 1G --stop 1.1G \
  --points 2 --dwell 2s --no-reset) >"$owner/sweep.txt" 2>&1 &
sweep=$!
for _ in $(seq 600); do
  grep "^CH1 #1" "$owner/sweep.txt" >/dev/null && break
  sleep 0.1
done
grep "^CH1 #1" "$owner/sweep.txt" >/dev/null || fail "the background sweep did not start: $(cat "$owner/sweep.txt")"
expect_exit 7 1 100.0e6 2.4e9 1 1 3 3 1
grep "the board is in use: vq5320_cli (process " "$owner/err.txt" >/dev/null || fail "the refusal does not say who"
wait "$sweep" || fail "the background sweep failed: $(cat "$owner/sweep.txt")"
expect_exit 0 1 100.0e6 2.4e9 1 1 3 3 1
echo "one owner per board: the refusals, the record and the lock hold under wine"
echo "The programs as they ship under wine64: $(since "$mark")"

# The i386 program's arithmetic and number texts on the MinGW run-time.
mark=$EPOCHREALTIME
echo "== driver tests under wine64, x87 flavour"
ctest_under_wine build/win64/x87 -j "$jobs" --timeout 300
echo "Tests of the x87 flavour under wine64: $(since "$mark")"

# The window program: Qt for MinGW (built once into a cache), the window and
# its tests under wine64 on Xvfb.
scripts/test-windows-window.sh

# The Windows archives and setup programs from these builds, the window's
# included, what they hold, and the x86-64 setup installing and uninstalling.
scripts/test-windows-archives.sh "$wine64"
scripts/test-windows-setup.sh "$wine64"

echo "Windows step: $(since "$started") ($(wine_retries_text))"
