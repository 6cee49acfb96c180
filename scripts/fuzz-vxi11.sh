#!/usr/bin/env bash
# A short, bounded libFuzzer run of the SCPI server's VXI-11 and portmapper decoding (clang from
# Debian, with AddressSanitizer and UndefinedBehaviorSanitizer), starting from
# the checked-in corpus. New inputs it finds stay in build/fuzz/vxi11-corpus;
# copy the worthwhile ones into tests/scpi/fuzz_vxi11_corpus. Seconds: $1 (45).
set -euo pipefail
# shellcheck source=scripts/lib.sh
source "$(dirname "$0")/lib.sh"
seconds=${1:-45}

cmake -S . -B build/fuzz -G Ninja -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
  -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVQ5320_BUILD_GUI=OFF -DVQ5320_FUZZ=ON
cmake --build build/fuzz -j "$jobs" --target vxi11_fuzzer

mkdir -p build/fuzz/vxi11-corpus build/fuzz/vxi11-crashes
export LC_ALL=C
build/fuzz/tests/scpi/vxi11_fuzzer -max_total_time="$seconds" -max_len=4096 -timeout=20 -rss_limit_mb=2048 \
  -print_final_stats=1 -artifact_prefix=build/fuzz/vxi11-crashes/ \
  build/fuzz/vxi11-corpus tests/scpi/fuzz_vxi11_corpus
