#!/usr/bin/env bash
# Installs the Debian packages the project builds and tests with, when missing.
set -euo pipefail

packages=(cmake ninja-build g++ pkg-config qt6-base-dev libgl-dev libftdi1-dev libgtest-dev libbenchmark-dev xvfb
  mingw-w64 wine64 wine googletest locales)
# Qt for Windows from Debian's source (scripts/build-qt-mingw.sh): dpkg-source,
# the keys it checks the source's signature with, and the metric-compatible
# faces that stand in for Arial and Courier New in the window's wine prefix.
packages+=(dpkg-dev debian-keyring fonts-liberation)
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
