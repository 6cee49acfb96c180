#!/usr/bin/env bash
# Builds QCustomPlot for Windows with Debian's MinGW-w64 from Debian's
# qcustomplot source package, the version of the host's libqcustomplot-dev:
# a static library against the static Qt of scripts/build-qt-mingw.sh (built
# first, or reused), with a CMake package of the same name and target as
# Debian's (QCustomPlotQt6::QCustomPlotQt6). That Qt has no print support, so
# QCustomPlot's PDF export is compiled out (QT_NO_PRINTER) and
# scripts/qcustomplot-mingw/include stands in for the module's header. It
# installs into a cache outside the clone, keyed by version and target, and
# reuses an install there made from the same Qt and files.
#
#   scripts/build-qcustomplot-mingw.sh [TARGET]           build (or reuse), then print the prefix
#   scripts/build-qcustomplot-mingw.sh --prefix [TARGET]  print the prefix only
#
# TARGET: x86_64-w64-mingw32 (the default) or i686-w64-mingw32.
set -euo pipefail
# shellcheck source=scripts/lib.sh
source "$(dirname "$0")/lib.sh"
# Built once into a cache of its own: ccache (scripts/test.sh) would only keep
# a second copy of it.
unset CMAKE_CXX_COMPILER_LAUNCHER CMAKE_C_COMPILER_LAUNCHER

cached_build_options "$@"

# The source of the host's QCustomPlot, as Debian versions it
# (2.1.0+dfsg1-3.1), and QCustomPlot's own version.
package_version=$(dpkg-query -W -f='${source:Version}' libqcustomplot-dev 2>/dev/null || true)
[ -n "$package_version" ] || fail "libqcustomplot-dev is not installed (scripts/install-deps.sh)"
version=${package_version#*:}
version=${version%%+*}
version=${version%%-*}
cached_build_prefix qcustomplot "$version" QCustomPlot

mark=$EPOCHREALTIME
scripts/build-qt-mingw.sh "$target"
qt=$(scripts/build-qt-mingw.sh --prefix "$target")
[ -f "$qt/vq5320-build-key" ] || fail "no complete Qt for $target in $qt (scripts/build-qt-mingw.sh $target)"
echo "Qt for $target: $(since "$mark")"

# What the install was made from: a change to any of these builds it anew.
key=$({
  echo "$package_version $target"
  cat "$qt/vq5320-build-key"
  find scripts/qcustomplot-mingw -type f | LC_ALL=C sort | while read -r file; do
    echo "$file"
    cat "$file"
  done
  cat "cmake/toolchains/$target.cmake" cmake/toolchains/mingw-w64.cmake
} | sha256sum | cut -d' ' -f1)
cached_build_start "$key"

# Debian's source, checked (see fetch_debian_source in scripts/lib.sh).
mark=$EPOCHREALTIME
fetch_debian_source qcustomplot "$package_version" "$work" "$work/source" >"$work/fetch.log" 2>&1 ||
  { cat "$work/fetch.log" >&2; exit 1; }
echo "QCustomPlot $version source fetched and checked: $(since "$mark")"

# A half-made install is never taken for a complete one: the key comes last.
# Qt's toolchain file finds the cross Qt and loads the project's MinGW
# settings after it, as for the window.
rm -rf "$prefix"
mark=$EPOCHREALTIME
cmake -S scripts/qcustomplot-mingw -B "$work/build" -G Ninja --toolchain "$qt/lib/cmake/Qt6/qt.toolchain.cmake" \
  -DQT_CHAINLOAD_TOOLCHAIN_FILE="$root/cmake/toolchains/$target.cmake" -DCMAKE_BUILD_TYPE=Release \
  -DCMAKE_INSTALL_PREFIX="$prefix" -DQCUSTOMPLOT_SOURCE="$work/source" \
  >"$work/configure.log" 2>&1 || { cat "$work/configure.log" >&2; exit 1; }
echo "QCustomPlot configured: $(since "$mark")"
mark=$EPOCHREALTIME
cmake --build "$work/build" -j "$jobs"
cmake --install "$work/build" >/dev/null
echo "QCustomPlot built and installed: $(since "$mark")"

# What a program linked with it ships beside it: the GPL's text, Debian's
# copyright file and where the source is.
mkdir -p "$prefix/licenses"
cp "$work/source/GPL.txt" "$prefix/licenses/"
cp "$work/source/debian/copyright" "$prefix/licenses/debian-copyright.txt"
cat >"$prefix/licenses/QCUSTOMPLOT-SOURCE.txt" <<EOF
This program contains QCustomPlot $version by Emanuel Eichhammer, linked
statically, used under the GNU General Public License version 3 or later
(GPL.txt; debian-copyright.txt).

Source: Debian's qcustomplot package, version $package_version
(apt-get source qcustomplot=$package_version), unchanged, built by this
program's scripts/build-qcustomplot-mingw.sh $target
against the static Qt that Qt's QT-SOURCE.txt names. That Qt has no print
support, so QCustomPlot is compiled with QT_NO_PRINTER (its PDF export is
left out) and a header of this program's source stands in for Qt's print
support header (scripts/qcustomplot-mingw/include).
EOF
cached_build_finish
