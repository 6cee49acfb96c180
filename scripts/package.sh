#!/usr/bin/env bash
# Builds the packages into build/package:
#  - vq5320_<version>_amd64.deb, the Debian package (CPack's DEB generator
#    from the CMake install rules), with the README and docs/ as HTML pages;
#  - python3-vq5320_<version>_all.deb and vq5320-<version>-py3-none-any.whl:
#    the Python package, for Debian and for pip (python/build-packages.sh);
#  - vq5320-<version>-windows-x86-64.zip and vq5320-<version>-windows-i386.zip:
#    the console programs, the README and docs/ as HTML pages, the licence
#    texts of what the programs carry, the Python wheel in python/ (for
#    pip install on Windows), and in the x86-64 one the window
#    program; the i386 ones hold the console tool and the server only,
#    unless build/win32/window holds an i386 window built as docs/windows.md
#    tells;
#  - vq5320-<version>-setup-x86-64.exe and vq5320-<version>-setup-i386.exe:
#    the same files in a setup program (NSIS, packaging/windows/vq5320.nsi).
# Without arguments it makes Release builds of its own (build/package/linux,
# build/package/win64, build/package/win32, and the window in
# build/package/window, building Qt for Windows into its cache the first
# time). The tests package their own builds instead (the window when
# build/win64/window holds it):
#   scripts/package.sh deb TREE               TREE: a Linux build with the window
#   scripts/package.sh windows TREE64 TREE32  the x86-64 and i386 console builds
set -euo pipefail
# shellcheck source=scripts/lib.sh
source "$(dirname "$0")/lib.sh"
install_deps
out=build/package
mkdir -p "$out"

# The packages carry the README and docs/ as HTML pages: the tree must make them.
require_html_docs() {
  grep -qx "VQ5320_HTML_DOCS:BOOL=ON" "$1/CMakeCache.txt" ||
    fail "$1 makes no HTML pages: configure it with cmark-gfm installed (VQ5320_HTML_DOCS=ON)"
}

# The Python package's wheel and Debian package, made again each time (a few
# seconds): the Windows archives carry the wheel.
python_packages() {
  python/build-packages.sh "$out"
}

deb() {
  local tree=$1
  # The manual pages are part of the build: it must be complete.
  cmake --build "$tree" -j "$jobs"
  require_html_docs "$tree"
  rm -f "$out"/vq5320_*.deb
  (cd "$tree" && cpack -G DEB -B "$PWD/cpack")
  mv "$tree"/cpack/vq5320_*.deb "$out/"
  echo "Debian package: $(ls "$out"/vq5320_*.deb)"
  python_packages
}

windows_zip() {
  local tree=$1 arch=$2 window=$3
  local name=vq5320-$project_version-windows-$arch
  local stage=$out/stage/$name
  require_html_docs "$tree"
  rm -rf "$stage" "$out/$name.zip"
  cmake --install "$tree" --prefix "$stage" --strip
  mkdir -p "$stage/python"
  cp "$out/vq5320-$project_version-py3-none-any.whl" "$stage/python/"
  if [ -f "$window/gui/vq5320_gui.exe" ]; then
    cmake --install "$window" --prefix "$stage" --component gui --strip
  elif [ "$arch" = i386 ]; then
    echo "The i386 archive holds the console tool and the server only: build/win32/window holds no window."
  else
    echo "The $arch archive has no window program: $window/gui/vq5320_gui.exe is not built."
  fi
  (cd "$out/stage" && cmake -E tar cf "../$name.zip" --format=zip "$name")
  echo "Windows archive: $out/$name.zip"
  windows_setup "$stage" "$arch"
}

# The setup program of one archive's files. Its uninstaller deletes exactly
# these files and then the folders, deepest first, when they are empty.
windows_setup() {
  local stage=$1 arch=$2
  local setup=$out/vq5320-$project_version-setup-$arch.exe list=$stage.files.nsh
  # shellcheck disable=SC2016 # $INSTDIR is NSIS's, written as it stands.
  {
    (cd "$stage" && find . -type f | sort -r) | sed 's|^\./||; s|/|\\|g; s|.*|Delete "$INSTDIR\\&"|'
    (cd "$stage" && find . -mindepth 1 -type d | sort -r) | sed 's|^\./||; s|/|\\|g; s|.*|RMDir "$INSTDIR\\&"|'
  } >"$list"
  rm -f "$setup"
  makensis -V2 -DVERSION="$project_version" -DARCH="$arch" -DSTAGE="$PWD/$stage" -DFILES="$PWD/$list" \
    -DICON="$root/gui/vq5320.ico" -DOUTFILE="$PWD/$setup" packaging/windows/vq5320.nsi
  echo "Windows setup program: $setup"
}

cross_build() {
  cmake -S . -B "$1" -G Ninja --toolchain "cmake/toolchains/$2.cmake" -DCMAKE_BUILD_TYPE=Release \
    -DVQ5320_BUILD_GUI=OFF -DVQ5320_BUILD_TESTS=OFF
  cmake --build "$1" -j "$jobs"
}

# The trees of the console programs, x86-64 and i386, and of the x86-64 window.
windows() {
  windows_zip "$1" x86-64 "${3:-build/win64/window}"
  windows_zip "$2" i386 build/win32/window
}

case ${1:-} in
  deb)
    deb "${2:?scripts/package.sh deb TREE}"
    ;;
  windows)
    python_packages
    windows "${2:?scripts/package.sh windows TREE64 TREE32}" "${3:?scripts/package.sh windows TREE64 TREE32}"
    ;;
  "")
    # Debian's hardening flags, as its own packages are built.
    export DEB_BUILD_MAINT_OPTIONS=hardening=+all
    CXXFLAGS="$(dpkg-buildflags --get CPPFLAGS) $(dpkg-buildflags --get CXXFLAGS)" \
      LDFLAGS=$(dpkg-buildflags --get LDFLAGS) \
      cmake -S . -B "$out/linux" -G Ninja -DCMAKE_BUILD_TYPE=Release -DVQ5320_BUILD_TESTS=OFF
    deb "$out/linux"
    cross_build "$out/win64" x86_64-w64-mingw32
    cross_build "$out/win32" i686-w64-mingw32
    configure_windows_window "$out/window" Release -DVQ5320_BUILD_TESTS=OFF
    cmake --build "$out/window" -j "$jobs" --target vq5320_gui
    windows "$out/win64" "$out/win32" "$out/window"
    ;;
  *)
    echo "usage: scripts/package.sh [deb TREE | windows TREE64 TREE32]" >&2
    exit 2
    ;;
esac
