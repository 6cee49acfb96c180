#!/usr/bin/env bash
# The Windows archives, made by scripts/package.sh from the Windows builds
# build/win64 and build/win32; run by scripts/test-windows.sh with the wine64
# loader as $1 and its wine prefix started. Each archive must hold exactly the
# console programs of its architecture, the README and docs/ as HTML pages
# whose links lead to its pages, pictures and anchors, the licence texts (the
# window program and Qt's licence too when the window's Windows build
# exists; never a D2XX DLL), and the x86-64 console tool taken from its
# archive must run under wine64 with FTD2XX64.DLL put beside it.
set -euo pipefail
# shellcheck source=scripts/lib.sh
source "$(dirname "$0")/lib.sh"
wine64=$1
fail_context="Windows archives"
started=$EPOCHREALTIME

scripts/package.sh windows build/win64 build/win32
version=$project_version
work=build/package/check
rm -rf "$work"
mkdir -p "$work"

# Each licence text and a line it must contain.
licences=(
  "licenses/mingw-w64.txt|mingw-w64-libraries/winpthreads"
  "licenses/gcc-runtime.txt|GCC RUNTIME LIBRARY EXCEPTION"
  "licenses/GPL-3.txt|GNU GENERAL PUBLIC LICENSE"
  "licenses/cli11.txt|Upstream-Name: CLI11"
  "licenses/asio.txt|Boost Software License"
)

check_archive() {
  local arch=$1 format=$2 window=$3
  local name=vq5320-$version-windows-$arch
  local dir=$work/$name expected file
  [ -f "build/package/$name.zip" ] || fail "no build/package/$name.zip"
  (cd "$work" && cmake -E tar xf "../$name.zip")
  expected=(README.html CHANGELOG.html docs/*.png vq5320_cli.exe vq5320_scpi.exe "${licences[@]%%|*}"
    "python/vq5320-$version-py3-none-any.whl")
  for file in docs/*.md; do
    expected+=("${file%.md}.html")
  done
  if [ -f "$window/gui/vq5320_gui.exe" ]; then
    expected+=(vq5320_gui.exe)
    grep -qs "GNU LESSER GENERAL PUBLIC LICENSE" "$dir/licenses/qt/LGPL-3.0-only.txt" ||
      fail "$name: the window without Qt's LGPL"
    grep -qs "apt-get source qt6-base=" "$dir/licenses/qt/QT-SOURCE.txt" || fail "$name: the window without where Qt's source is"
    grep -qs "GNU GENERAL PUBLIC LICENSE" "$dir/licenses/qcustomplot/GPL.txt" ||
      fail "$name: the window without QCustomPlot's GPL"
    grep -qs "apt-get source qcustomplot=" "$dir/licenses/qcustomplot/QCUSTOMPLOT-SOURCE.txt" ||
      fail "$name: the window without where QCustomPlot's source is"
  else
    [ ! -e "$dir/licenses/qt" ] && [ ! -e "$dir/licenses/qcustomplot" ] ||
      fail "$name: Qt's or QCustomPlot's licence without the window"
  fi
  if ! diff -u <(printf '%s\n' "${expected[@]}" | sort) \
    <(cd "$dir" && find . -type f ! -path "./licenses/qt/*" ! -path "./licenses/qcustomplot/*" | sed 's|^\./||' | sort); then
    fail "$name.zip does not hold what it should (- missing, + not expected)"
  fi
  grep -qF '<title>VQ5320 control program</title>' "$dir/README.html" || fail "$name: not the project's README"
  scripts/check-html-links.py "$dir" || fail "$name: links between the HTML pages lead nowhere"
  for file in "${licences[@]}"; do
    grep -qF "${file#*|}" "$dir/${file%%|*}" || fail "$name: ${file%%|*} is not the expected text"
  done
  for file in "$dir"/*.exe; do
    x86_64-w64-mingw32-objdump -f "$file" | grep "file format $format$" >/dev/null || fail "$file is not $format"
  done
  # The wheel holds the module pip installs, at the project's version.
  /usr/bin/python3 - "$dir/python/vq5320-$version-py3-none-any.whl" "$version" <<'EOF' || fail "$name: the wheel"
import sys, zipfile
names = zipfile.ZipFile(sys.argv[1]).namelist()
assert "vq5320/__init__.py" in names and "vq5320/instrument.py" in names, names
assert f"vq5320-{sys.argv[2]}.dist-info/METADATA" in names, names
EOF
  echo "$name.zip: $(cd "$dir" && find . -type f | wc -l) files as listed"
}
check_archive x86-64 pei-x86-64 build/win64/window
check_archive i386 pei-i386 build/win32/window

# As a user does: unpack, put the vendor's DLL (here the stand-in) beside the
# program, run it.
dir=$work/vq5320-$version-windows-x86-64
cp build/win64/sim/standin_d2xx/FTD2XX64.DLL "$dir/"
listed=$(cd "$dir" && env -u VQ5320_USB -u VQ5320_D2XX_LIBRARY -u VQ5320_SIM_DEVICES "$wine64" ./vq5320_cli.exe --list |
  tr -d '\r')
[ "$listed" = "VQ5320 #1 Detected, S/N = QM000001, Desc = VQ5320_A" ] || fail "vq5320_cli.exe --list from the archive: $listed"
echo "vq5320_cli.exe from the x86-64 archive lists the board under wine64"
echo "Windows archives: $(since "$started")"
