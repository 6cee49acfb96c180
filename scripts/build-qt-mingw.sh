#!/usr/bin/env bash
# Builds Qt for Windows with Debian's MinGW-w64 from Debian's qt6-base source
# package, the same version as the host's Qt (whose moc, uic and rcc the cross
# build uses): static Core, Gui, Widgets and Test with the windows platform
# plugin, configured by scripts/qt-mingw/options.cmake. It installs into a
# cache outside the clone, keyed by Qt version and target, and reuses an
# install there that was completed with the same options.
#
#   scripts/build-qt-mingw.sh [TARGET]           build (or reuse), then print the prefix
#   scripts/build-qt-mingw.sh --prefix [TARGET]  print the prefix only
#
# TARGET: x86_64-w64-mingw32 (the default) or i686-w64-mingw32.
set -euo pipefail
# shellcheck source=scripts/lib.sh
source "$(dirname "$0")/lib.sh"
# Built once into a cache of its own: ccache (scripts/test.sh) would only keep
# a second copy of it.
unset CMAKE_CXX_COMPILER_LAUNCHER CMAKE_C_COMPILER_LAUNCHER

cached_build_options "$@"

# The host's Qt, as Debian versions it (6.4.2+dfsg-10), and Qt's own version.
package_version=$(dpkg-query -W -f='${Version}' qt6-base-dev)
qt_version=${package_version%%+*}
qt_version=${qt_version%%-*}
cached_build_prefix qt "$qt_version" Qt

# What the install was made from: a change to any of these builds it anew.
key=$({
  echo "$package_version $target"
  cat scripts/qt-mingw/options.cmake scripts/qt-mingw/toolchain.cmake cmake/toolchains/mingw-w64.cmake
} | sha256sum | cut -d' ' -f1)
cached_build_start "$key"

# Debian's source, checked (see fetch_debian_source in scripts/lib.sh).
mark=$EPOCHREALTIME
fetch_debian_source qt6-base "$package_version" "$work" "$work/source"
echo "Qt $qt_version source fetched and checked: $(since "$mark")"

# A half-made install is never taken for a complete one: the key comes last.
rm -rf "$prefix"
mark=$EPOCHREALTIME
host_cmake=/usr/lib/$(dpkg-architecture -qDEB_HOST_MULTIARCH)/cmake
VQ5320_MINGW_TARGET=$target cmake -S "$work/source" -B "$work/build" -G Ninja \
  -C "$root/scripts/qt-mingw/options.cmake" \
  -DCMAKE_TOOLCHAIN_FILE="$root/scripts/qt-mingw/toolchain.cmake" \
  -DCMAKE_INSTALL_PREFIX="$prefix" -DQT_HOST_PATH=/usr -DQT_HOST_PATH_CMAKE_DIR="$host_cmake" \
  >"$work/configure.log" 2>&1 || { cat "$work/configure.log" >&2; exit 1; }
echo "Qt configured: $(since "$mark")"
mark=$EPOCHREALTIME
VQ5320_MINGW_TARGET=$target cmake --build "$work/build" -j "$jobs"
cmake --install "$work/build" >/dev/null
echo "Qt built and installed: $(since "$mark")"

# What a program linked with this Qt ships beside it: Qt's licence texts
# (LGPL 3 and the others of its bundled parts) and where its source is.
mkdir -p "$prefix/licenses"
cp "$work/source/LICENSES/"*.txt "$prefix/licenses/"
cp "$work/source/debian/copyright" "$prefix/licenses/debian-copyright.txt"
cat >"$prefix/licenses/QT-SOURCE.txt" <<EOF
This program contains Qt $qt_version (Qt Core, Gui, Widgets and the windows
platform plugin), linked statically, used under the GNU Lesser General Public
License version 3 (LGPL-3.0-only.txt). Its parts from other projects are under
the licences named in debian-copyright.txt.

Source: Debian's qt6-base package, version $package_version
(apt-get source qt6-base=$package_version), unchanged, configured with
scripts/qt-mingw/options.cmake of this program's source and built with
scripts/build-qt-mingw.sh $target. Relinking the program with a changed
Qt: build that Qt with the same script, then this program against it.
EOF
cached_build_finish
