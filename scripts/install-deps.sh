#!/usr/bin/env bash
# Installs the Debian packages the project builds and tests with, when missing.
set -euo pipefail

packages=(cmake ninja-build g++ pkg-config qt6-base-dev libgl-dev libftdi1-dev libgtest-dev libbenchmark-dev libcli11-dev xvfb
  mingw-w64 wine64 wine googletest locales)
# libusb's headers for the emulated FTDI chips beneath libftdi1.
packages+=(libusb-1.0-0-dev)
# The SCPI server: standalone Asio; its tests: PyVISA with the pure-Python back end, clang's libFuzzer.
packages+=(libasio-dev python3-pyvisa python3-pyvisa-py clang)
# The packages: CPack's DEB generator with dpkg-shlibdeps (dpkg-dev, file), lintian, the menu
# entry's validator, help2man for the manual pages; man-db and udev for the installed package's test.
packages+=(dpkg-dev file lintian desktop-file-utils help2man man-db udev)
# Qt for Windows from Debian's source (scripts/build-qt-mingw.sh): dpkg-source (above) and
# the keys it checks the source's signature with; the metric-compatible faces that stand in
# for Arial and Courier New in the window's wine prefix.
packages+=(debian-keyring fonts-liberation)
missing=()
for package in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q "ok installed" || missing+=("$package")
done
if [ ${#missing[@]} -gt 0 ]; then
  sudo=""
  [ "$(id -u)" -eq 0 ] || sudo="sudo"
  $sudo apt-get update
  DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y --no-install-recommends "${missing[@]}"
fi

# The regional tests run under comma-decimal locales: German (thousands ".")
# and French (thousands a narrow no-break space).
for locale in de_DE fr_FR; do
  if ! locale -a | grep -qx "${locale}.utf8"; then
    sudo=""
    [ "$(id -u)" -eq 0 ] || sudo="sudo"
    $sudo localedef -i "$locale" -f UTF-8 "${locale}.UTF-8"
  fi
done
