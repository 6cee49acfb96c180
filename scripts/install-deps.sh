#!/usr/bin/env bash
# Installs the Debian packages the project builds and tests with, when missing.
set -euo pipefail

packages=(cmake ninja-build g++ pkg-config qt6-base-dev libgl-dev libftdi1-dev libgtest-dev libbenchmark-dev libcli11-dev xvfb
  mingw-w64 wine64 wine googletest)
# The SCPI server: standalone Asio; its tests: PyVISA with the pure-Python back end, clang's libFuzzer.
packages+=(libasio-dev python3-pyvisa python3-pyvisa-py clang)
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
