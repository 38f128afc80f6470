#!/usr/bin/env bash
# Builds the benchmark programs and runs each one; every program prints one
# table row "name | what was measured | figure".
set -euo pipefail
cd "$(dirname "$0")/.."
build=${ZIQ_BUILD:-build-bench}
benches=(waitkey_idle broadcast_bench registry_find_bench)
cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build "$build" -j"$(nproc)" --target "${benches[@]}" >/dev/null
printf '%-16s | %-36s | %s\n' benchmark measured figure
printf '%s\n' "-----------------+--------------------------------------+---------------------------"
for b in "${benches[@]}"; do
  IFS='|' read -r name measured figure < <("$build/bench/$b")
  printf '%-16s | %-36s | %s\n' "$(echo $name)" "$(echo $measured)" "$(echo $figure)"
done
