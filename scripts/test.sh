#!/usr/bin/env bash
# Installs what is missing, then builds and runs every test three times: the
# double-precision build with the window, the x87 extended-precision build,
# and a build with AddressSanitizer and UndefinedBehaviorSanitizer; then a
# short fuzz run of the SCPI interpreter and the Windows builds (MinGW-w64),
# tested under wine.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh

jobs=$(nproc)
run_suite() {
  local dir=$1
  shift
  echo "== $dir"
  cmake -S . -B "$dir" -G Ninja "$@"
  cmake --build "$dir" -j "$jobs"
  ctest --test-dir "$dir" --output-on-failure -j "$jobs"
}

run_suite build/double -DCMAKE_BUILD_TYPE=Debug
# The Debian package made from the first build: checked, installed, run, purged.
scripts/test-package.sh build/double
run_suite build/x87 -DCMAKE_BUILD_TYPE=Debug -DVQ5320_EXTENDED_X87=ON -DVQ5320_BUILD_GUI=OFF
run_suite build/sanitize -DCMAKE_BUILD_TYPE=Debug -DVQ5320_SANITIZE=ON
scripts/fuzz-scpi.sh 45
scripts/test-windows.sh
