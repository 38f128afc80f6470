#!/usr/bin/env bash
# Builds the benchmark programs and runs each one; every program prints table
# rows "name | what was measured | figure". The IRC server for the comparison
# (ngircd) is installed when missing. Each program is bounded in time, and
# every process a program starts is ended by that program.
set -euo pipefail
cd "$(dirname "$0")/.."
build=${ZIQ_BUILD:-build-bench}
benches=(conference_bench web_bench node_scan_bench broadcast_bench registry_find_bench waitkey_idle screen_bench)
ngircd=$(command -v ngircd || true)
[[ -z $ngircd && -x /usr/sbin/ngircd ]] && ngircd=/usr/sbin/ngircd
if [[ -z $ngircd ]]; then
  if [[ $(id -u) -eq 0 ]]; then
    DEBIAN_FRONTEND=noninteractive apt-get install -y ngircd >/dev/null 2>&1 || true
  else
    sudo -n env DEBIAN_FRONTEND=noninteractive apt-get install -y ngircd >/dev/null 2>&1 || true
  fi
  ngircd=$(command -v ngircd || echo /usr/sbin/ngircd)
fi
cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build "$build" -j"$(nproc)" --target "${benches[@]}" >/dev/null
log=$(mktemp /tmp/ziq-bench.XXXXXX)
echo "machine: $(nproc) cores; details of any failure in $log"
printf '%-16s | %-62s | %s\n' benchmark measured figure
printf '%s\n' "-----------------+----------------------------------------------------------------+-----------------------------------"
run() {
  local limit=$1; shift
  timeout --kill-after=10 "$limit" "$@" 2>>"$log" || echo "$(basename "$1") | run ended early (exit $?) | -"
}
{
  run 600 "$build/bench/conference_bench" "$ngircd" 3
  run 60 "$build/bench/web_bench"
  run 60 "$build/bench/node_scan_bench"
  run 60 "$build/bench/broadcast_bench"
  run 60 "$build/bench/registry_find_bench"
  run 30 "$build/bench/waitkey_idle" 5
  run 60 "$build/bench/screen_bench"
} | while IFS='|' read -r name measured figure; do
  printf '%-16s | %-62s | %s\n' "$(echo $name)" "$(echo $measured)" "$(echo $figure)"
done
