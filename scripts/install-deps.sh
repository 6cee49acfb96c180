#!/usr/bin/env bash
# Installs the Debian packages the project needs, when missing:
#   scripts/install-deps.sh        everything to build, test and package (scripts/test.sh,
#                                  scripts/package.sh), and the German and French UTF-8
#                                  locales of the regional tests, listed in /etc/locale.gen
#   scripts/install-deps.sh --run  only what building and running the three programs needs
#                                  (scripts/run.sh); /etc/locale.gen stays as it is
set -euo pipefail
# shellcheck source=scripts/lib.sh
source "$(dirname "$0")/lib.sh"

full=true
case ${1:-} in
  "") ;;
  --run) full=false ;;
  *)
    echo "usage: ${0##*/} [--run]" >&2
    exit 2
    ;;
esac

# Building and running, with -DVQ5320_BUILD_TESTS=OFF: the compiler and build
# tools; Qt 6 and the OpenGL headers its CMake files look for; libftdi1 (it
# brings libusb's headers); CLI11; standalone Asio for the SCPI server;
# QCustomPlot (its Qt 6 build) for the window's Sweep page; help2man for the
# manual pages a build makes unless -DVQ5320_MAN_PAGES=OFF.
packages=(cmake ninja-build g++ pkg-config qt6-base-dev libgl-dev libftdi1-dev libcli11-dev libasio-dev
  libqcustomplot-dev help2man)
if $full; then
  packages+=(libgtest-dev libbenchmark-dev xvfb mingw-w64 wine64 wine googletest locales)
  # libusb's headers for the emulated FTDI chips beneath libftdi1.
  packages+=(libusb-1.0-0-dev)
  # The SCPI server's tests: PyVISA with the pure-Python back end, clang's libFuzzer.
  packages+=(python3-pyvisa python3-pyvisa-py clang)
  # The vq5320 Python package's tests: pytest, pint for quantities with units,
  # PyMeasure for its instrument class, python3-build and setuptools for its wheel,
  # mypy for its type hints.
  packages+=(python3-pytest python3-pint python3-pymeasure python3-build python3-setuptools mypy)
  # rpcinfo and the system's rpcbind, for the VXI-11 portmapper's tests.
  packages+=(rpcbind)
  # xdotool types and clicks into the real window on an X server in its tests.
  packages+=(xdotool)
  # scripts/test.sh compiles through ccache: a machine that ran the tests before
  # recompiles only what changed.
  packages+=(ccache)
  # The packages: CPack's DEB generator with dpkg-shlibdeps (dpkg-dev, file), lintian, the menu
  # entry's validator; man-db and udev for the installed package's test.
  packages+=(dpkg-dev file lintian desktop-file-utils man-db udev)
  # The HTML pages the packages carry (VQ5320_HTML_DOCS): cmark-gfm renders the Markdown.
  packages+=(cmark-gfm)
  # The Windows setup programs: NSIS, whose makensis runs on Linux; 7-Zip lists
  # what a setup holds.
  packages+=(nsis 7zip)
  # Qt for Windows from Debian's source (scripts/build-qt-mingw.sh): dpkg-source (above) and
  # the keys it checks the source's signature with; the metric-compatible faces that stand in
  # for Arial and Courier New in the window's wine prefix.
  packages+=(debian-keyring fonts-liberation)
fi
missing=()
for package in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q "ok installed" || missing+=("$package")
done
if [ ${#missing[@]} -gt 0 ]; then
  as_root apt-get update
  as_root env DEBIAN_FRONTEND=noninteractive apt-get install -y --no-install-recommends "${missing[@]}"
fi
$full || exit 0

# The regional tests run under comma-decimal locales: German (thousands ".")
# and French (thousands a narrow no-break space). They are listed in
# /etc/locale.gen, as locales the machine keeps: an upgrade of the locales
# package generates anew only what is listed there, and drops a locale made
# by localedef alone. --keep-existing leaves the locales already there in
# place while it runs.
generate=no
for locale in de_DE fr_FR; do
  entry="$locale.UTF-8 UTF-8"
  if ! grep -qxF "$entry" /etc/locale.gen 2>/dev/null; then
    if grep -qx "# *$locale\.UTF-8 UTF-8" /etc/locale.gen 2>/dev/null; then
      # Written in place (not sed -i): /etc/locale.gen may be a mount point in a container.
      listed=$(sed "s/^# *\($locale\.UTF-8 UTF-8\)\$/\1/" /etc/locale.gen)
      printf '%s\n' "$listed" | as_root tee /etc/locale.gen >/dev/null
    else
      echo "$entry" | as_root tee -a /etc/locale.gen >/dev/null
    fi
    generate=yes
  fi
  locale -a | grep -x "$locale.utf8" >/dev/null || generate=yes
done
if [ "$generate" = yes ]; then
  as_root locale-gen --keep-existing
fi
for locale in de_DE fr_FR; do
  locale -a | grep -x "$locale.utf8" >/dev/null || fail "locale-gen made no $locale.UTF-8"
done
