#!/usr/bin/env bash
# Builds Ziqtalk and runs every test. Extra arguments go to ctest.
set -euo pipefail
cd "$(dirname "$0")"
./install-deps.sh
build=${ZIQ_BUILD:-build}
cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo ${ZIQ_CMAKE_ARGS:-} >/dev/null
cmake --build "$build" -j"$(nproc)"
ctest --test-dir "$build" --output-on-failure -j"$(nproc)" "$@"
