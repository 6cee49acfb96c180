#!/usr/bin/env bash
# Installs what building and running need when it is missing (not the test
# tools, no locales), builds, and starts the window on a simulated board.
# Without a display it runs the console tool on the simulated board instead.
set -euo pipefail
# shellcheck source=scripts/lib.sh
source "$(dirname "$0")/lib.sh"
scripts/install-deps.sh --run
cmake -S . -B build/run -G Ninja -DCMAKE_BUILD_TYPE=Release -DVQ5320_BUILD_TESTS=OFF
cmake --build build/run -j "$jobs"

export VQ5320_USB=simulator
if [ -n "${DISPLAY:-}${WAYLAND_DISPLAY:-}" ]; then
  exec build/run/gui/vq5320_gui "$@"
fi
echo "No display here (DISPLAY and WAYLAND_DISPLAY are unset): running the console tool on a simulated board instead."
capture=$(mktemp -d)
echo "\$ vq5320_cli --list"
build/run/cli/vq5320_cli --list
echo "\$ vq5320_cli 1 100.0e6 2.4e9 1 1 0 3 1"
VQ5320_SIM_CAPTURE=$capture build/run/cli/vq5320_cli 1 100.0e6 2.4e9 1 1 0 3 1
echo "Register words the simulated board latched (from $capture/QM000001.log):"
cat "$capture/QM000001.log"
