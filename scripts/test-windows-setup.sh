#!/usr/bin/env bash
# The Windows setup programs, made by scripts/package.sh beside the archives;
# run by scripts/test-windows.sh after scripts/test-windows-archives.sh with
# the wine64 loader as $1. In a wine prefix of its own, the x86-64 setup:
#  - installs silently for all users: the archive's files, the Start menu
#    entries and the uninstall key; the installed console tool lists the board
#    through the stand-in D2XX library where the setup looks for it (the
#    system folder), and the installed window's hand-off sends the board what
#    the Linux build sends;
#  - installs silently for the user alone into a folder of its own (/D=) with
#    the PATH entry, beside a PATH the user already had;
#  - says what to install when the D2XX library is missing, and still installs;
#  - each time, uninstalls silently and leaves the prefix's files and registry
#    as they were before.
# The i386 setup cannot run here: what it holds is checked.
set -euo pipefail
# shellcheck source=scripts/lib.sh
source "$(dirname "$0")/lib.sh"
wine64=$1
fail_context="Windows setup programs"
started=$EPOCHREALTIME
version=$project_version
work=$root/build/package/setup-check
rm -rf "$work"
mkdir -p "$work"

# What each setup must install: its archive's files and the uninstaller.
expected_files() {
  (cd "build/package/stage/vq5320-$version-windows-$1" && find . -type f | sed 's|^\./||')
  echo uninstall.exe
}

# The i386 setup: a 32-bit NSIS program holding exactly its archive's files.
setup32=build/package/vq5320-$version-setup-i386.exe
[ -f "$setup32" ] || fail "no $setup32"
i686-w64-mingw32-objdump -f "$setup32" | grep "file format pei-i386$" >/dev/null || fail "$setup32 is not pei-i386"
listing=$(7zz l -slt "$setup32")
grep -qx "SubType = NSIS-3 Unicode" <<<"$listing" || fail "$setup32 is no 32-bit Unicode NSIS setup"
# shellcheck disable=SC2016 # $PLUGINSDIR is NSIS's own folder, not ours.
if ! diff -u <(expected_files i386 | sort) \
  <(sed -n 's/^Path = //p' <<<"$listing" | tail -n +2 | grep -v '^\$PLUGINSDIR/' | sort); then
  fail "$setup32 does not hold what it should (- missing, + not expected)"
fi
echo "$setup32: the i386 archive's files and the uninstaller"

# A fresh prefix, with an X server for the installed window.
export WINEPREFIX=$work/wine WINEARCH=win64 WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
wineserver=/usr/lib/wine/wineserver64
[ -x "$wineserver" ] || wineserver=$(command -v wineserver)
start_xvfb "$work/xvfb"
trap '"$wineserver" -k 2>/dev/null || true; kill "$xvfb_pid" 2>/dev/null || true' EXIT
unset DISPLAY
"$wineserver" -k 2>/dev/null || true
"$wine64" wineboot --init >"$work/wineboot.log" 2>&1 || { cat "$work/wineboot.log" >&2; exit 1; }
"$wineserver" -w
export DISPLAY=$xvfb_display
drive_c=$WINEPREFIX/drive_c

# Runs a Windows program and waits until wine has finished everything it
# started (an NSIS uninstaller runs from a copy of itself).
run_windows() {
  "$wine64" "$@"
  "$wineserver" -w
}

# The prefix's files (but its temporary folders) and the registry the setup
# may touch (HKLM\Software, HKCU), into $work/$1.*.
snapshot() {
  (cd "$drive_c" && find . -path ./windows/temp -prune -o -path './users/*/Temp' -prune -o -print | sort) \
    >"$work/$1.files"
  local key
  for key in 'HKLM\Software' HKCU; do
    "$wine64" reg export "$key" "$work/$1.reg" /y >/dev/null
    iconv -f UTF-16 -t UTF-8 "$work/$1.reg" | tr -d '\r' >"$work/$1.${key%%\\*}.txt"
  done
  "$wineserver" -w
}

# After an uninstall: the snapshot $1 must be the one taken before its install.
same_as_before() {
  diff -u "$work/before.files" "$work/$1.files" || fail "$1: files differ from before the install"
  diff -u "$work/before.HKLM.txt" "$work/$1.HKLM.txt" || fail "$1: HKLM\\Software differs from before the install"
  diff -u "$work/before.HKCU.txt" "$work/$1.HKCU.txt" || fail "$1: HKCU differs from before the install"
  echo "uninstalled ($1): the prefix's files and registry as before the install"
}

# A value of the uninstall key in hive $1.
uninstall_value() {
  "$wine64" reg query "$1\\Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\VQ5320" /v "$2" |
    tr -d '\r' | sed -n "s/^ *$2 *REG_[A-Z_]* *//p"
}

check_installed() {
  local dir=$1 hive=$2 menu=$3 windows_dir=$4 name
  diff -u <(expected_files x86-64 | sort) <(cd "$dir" && find . -type f | sed 's|^\./||' | sort) ||
    fail "$dir does not hold what it should (- missing, + not expected)"
  [ -f "$menu/VQ5320/README.lnk" ] || fail "no README entry in $menu/VQ5320"
  grep -qaF "$windows_dir\\README.html" "$menu/VQ5320/README.lnk" ||
    fail "the README entry in $menu/VQ5320 does not open $windows_dir\\README.html"
  if [ -f "$dir/vq5320_gui.exe" ]; then
    [ -f "$menu/VQ5320/VQ5320.lnk" ] || fail "no VQ5320 entry for the window in $menu/VQ5320"
  fi
  for name in DisplayName:VQ5320 DisplayVersion:"$version" Publisher:Quellmar InstallLocation:"$windows_dir" \
    DisplayIcon:"$windows_dir\\uninstall.exe,0" UninstallString:"\"$windows_dir\\uninstall.exe\""; do
    [ "$(uninstall_value "$hive" "${name%%:*}")" = "${name#*:}" ] ||
      fail "$hive uninstall key: ${name%%:*} is not ${name#*:}"
  done
  [ $(($(uninstall_value "$hive" EstimatedSize))) -gt 1000 ] || fail "$hive uninstall key: no size"
  echo "installed in $windows_dir: the files, the Start menu entries and the uninstall key in $hive"
}

setup=build/package/vq5320-$version-setup-x86-64.exe
[ -f "$setup" ] || fail "no $setup"
cp "$setup" "$drive_c/setup.exe"
system32=$drive_c/windows/system32
cp build/win64/sim/standin_d2xx/FTD2XX64.DLL "$system32/"
snapshot before

# For all users, silently, with the D2XX library in the system folder.
mark=$EPOCHREALTIME
run_windows 'C:\setup.exe' /S >"$work/all-users.out"
programs=$drive_c/Program\ Files/VQ5320
check_installed "$programs" HKLM "$drive_c/ProgramData/Microsoft/Windows/Start Menu/Programs" 'C:\Program Files\VQ5320'
! grep -q "D2XX" "$work/all-users.out" || fail "a D2XX note with the library in the system folder"
listed=$(cd "$work" && env -u VQ5320_USB -u VQ5320_D2XX_LIBRARY -u VQ5320_SIM_DEVICES \
  "$wine64" 'C:\Program Files\VQ5320\vq5320_cli.exe' --list | tr -d '\r')
[ "$listed" = "VQ5320 #1 Detected, S/N = QM000001, Desc = VQ5320_A" ] || fail "the installed vq5320_cli.exe --list: $listed"
echo "the installed vq5320_cli.exe lists the board"
linux_gui=build/win64/window/linux/gui/vq5320_gui
if [ -f "$programs/vq5320_gui.exe" ] && [ -x "$linux_gui" ]; then
  mkdir -p "$work/hand-off" "$work/hand-off-linux"
  hand_off=(1 100.0e6 2.4e9 1 1 0 3 1)
  (cd "$work" && env -u VQ5320_USB -u VQ5320_D2XX_LIBRARY -u VQ5320_SIM_DEVICES VQ5320_SIM_CAPTURE=hand-off \
    timeout 60 "$wine64" 'C:\Program Files\VQ5320\vq5320_gui.exe' "${hand_off[@]}") >"$work/hand-off.out" 2>&1 ||
    { cat "$work/hand-off.out" >&2; fail "the installed vq5320_gui.exe's hand-off did not end with 0"; }
  env QT_QPA_PLATFORM=offscreen VQ5320_USB=simulator VQ5320_SIM_CAPTURE="$work/hand-off-linux" \
    timeout 60 "$linux_gui" "${hand_off[@]}"
  cmp "$work/hand-off-linux/QM000001.bin" "$work/hand-off/QM000001.bin" ||
    fail "the installed window's hand-off sent other bytes than the Linux build"
  diff -u "$work/hand-off-linux/QM000001.log" <(tr -d '\r' <"$work/hand-off/QM000001.log") ||
    fail "the installed window's hand-off latched other words than the Linux build"
  echo "the installed window's hand-off: the same capture as the Linux build"
else
  echo "no window in the setup, or no Linux window to compare with: the hand-off is not tried"
fi
"$wineserver" -w
rm -rf "$work/hand-off" "$work/hand-off-linux"
run_windows 'C:\Program Files\VQ5320\uninstall.exe' /S
snapshot all-users
same_as_before all-users
echo "for all users: $(since "$mark")"

# For the user alone, into a folder of their choosing, on their PATH beside
# what was there.
mark=$EPOCHREALTIME
"$wine64" reg add 'HKCU\Environment' /v Path /t REG_EXPAND_SZ /d 'C:\tools' /f >/dev/null
"$wineserver" -w
snapshot before
run_windows 'C:\setup.exe' /S /CurrentUser /ADDTOPATH '/D=C:\Lab\VQ5320' >"$work/user.out"
user_menu=$(find "$drive_c/users" -maxdepth 8 -type d -path '*/AppData/Roaming/Microsoft/Windows/Start Menu/Programs')
check_installed "$drive_c/Lab/VQ5320" HKCU "$user_menu" 'C:\Lab\VQ5320'
path=$("$wine64" reg query 'HKCU\Environment' /v Path | tr -d '\r' | sed -n 's/^ *Path *REG_[A-Z_]* *//p')
[ "$path" = 'C:\tools;C:\Lab\VQ5320' ] || fail "the user's PATH after the install: $path"
echo "the user's PATH: $path"
[ ! -e "$programs" ] || fail "a per-user install wrote to Program Files"
run_windows 'C:\Lab\VQ5320\uninstall.exe' /S
snapshot user
same_as_before user
echo "for the user alone: $(since "$mark")"

# Without the D2XX library: the setup says what to install and still installs.
mark=$EPOCHREALTIME
rm "$system32/FTD2XX64.DLL"
snapshot before
run_windows 'C:\setup.exe' /S >"$work/no-d2xx.out"
note="Install FTDI's D2XX driver, or put FTD2XX64.DLL beside the program: this build needs FTD2XX64.DLL."
grep -qxF "$note" <(tr -d '\r' <"$work/no-d2xx.out") || fail "no D2XX note without the library: $(cat "$work/no-d2xx.out")"
[ -f "$programs/vq5320_cli.exe" ] || fail "not installed without the D2XX library"
echo "without the D2XX library: \"$note\", and installed"
run_windows 'C:\Program Files\VQ5320\uninstall.exe' /S
snapshot no-d2xx
same_as_before no-d2xx
echo "without the D2XX library: $(since "$mark")"

echo "Windows setup programs: $(since "$started")"
