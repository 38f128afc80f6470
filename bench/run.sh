#!/usr/bin/env bash
# Builds the benchmark programs and runs each one (poll_cadence_bench gives
# the figures behind QX_ZIQ.DOC's polling values); every program prints table
# rows "name | what was measured | figure". The IRC server for the comparison
# (ngircd) and the plotting program (gnuplot) are installed when missing.
# Each program is bounded in time, and every process a program starts is
# ended by that program. The fan-out curves are measured on all cores and
# again limited to two (taskset -c 0,1), and drawn into fanout.png in the
# build folder.
set -euo pipefail
cd "$(dirname "$0")/.."
build=${ZIQ_BUILD:-build-bench}
runs=${ZIQ_BENCH_RUNS:-3}
benches=(conference_bench fanout_floor web_bench ssh_bench node_scan_bench broadcast_bench registry_find_bench waitkey_idle
         screen_bench poll_cadence_bench)
install_missing() {
  local package=$1
  if [[ $(id -u) -eq 0 ]]; then
    DEBIAN_FRONTEND=noninteractive apt-get install -y "$package" >/dev/null 2>&1 || true
  else
    sudo -n env DEBIAN_FRONTEND=noninteractive apt-get install -y "$package" >/dev/null 2>&1 || true
  fi
}
ngircd=$(command -v ngircd || true)
[[ -z $ngircd && -x /usr/sbin/ngircd ]] && ngircd=/usr/sbin/ngircd
if [[ -z $ngircd ]]; then
  install_missing ngircd
  ngircd=$(command -v ngircd || echo /usr/sbin/ngircd)
fi
command -v gnuplot >/dev/null || install_missing gnuplot-nox
cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Release >/dev/null
jobs=$(nproc); (( jobs > 8 )) && jobs=8
cmake --build "$build" -j"$jobs" --target "${benches[@]}" >/dev/null
log=$(mktemp /tmp/ziq-bench.XXXXXX)
curves=$(mktemp -d /tmp/ziq-curves.XXXXXX)
trap 'rm -rf "$curves"' EXIT
plot=$build/fanout.png
echo "machine: $(nproc) cores; details of any failure in $log"
printf '%-16s | %-62s | %s\n' benchmark measured figure
printf '%s\n' "-----------------+----------------------------------------------------------------+-----------------------------------"
run() {
  local limit=$1 name=$2; shift 2
  timeout --kill-after=10 "$limit" "$@" 2>>"$log" || echo "$name | run ended early (exit $?) | -"
}
draw() {
  command -v gnuplot >/dev/null || { echo "fan_out_plot | the curves | not drawn (no gnuplot)"; return; }
  [[ -s $curves/all.dat && -s $curves/two.dat ]] || { echo "fan_out_plot | the curves | not drawn (no figures)"; return; }
  gnuplot <<EOF 2>>"$log" || { echo "fan_out_plot | the curves | not drawn (gnuplot failed)"; return; }
set terminal pngcairo size 1400,560 font "sans,10"
set output "$plot"
set multiplot layout 1,2
set xlabel "doors that get the line (N)"
set ylabel "ms until the last has it (median)"
set key top left
set grid
set xrange [0:260]
do for [panel in "all two"] {
  file = "$curves/" . panel . ".dat"
  set title (panel eq "all" ? "all $(nproc) cores" : "two cores (taskset -c 0,1)")
  plot file using 1:2 with linespoints lw 2 title "doors, spool on disk", \
       file using 1:3 with linespoints lw 2 title "floor, on disk", \
       file using 1:4 with linespoints lw 2 dt 2 title "doors, spool in memory", \
       file using 1:5 with linespoints lw 2 dt 2 title "floor, in memory", \
       file using 1:6 with linespoints lw 2 title "ngircd"
}
unset multiplot
EOF
  echo "fan_out_plot | the curves above: time to the last door against N | $plot"
}
{
  run 900 conference_bench "$build/bench/conference_bench" --ngircd "$ngircd" --runs "$runs" --part latency
  run 900 conference_bench "$build/bench/conference_bench" --ngircd "$ngircd" --runs "$runs" --part fanout \
    --data "$curves/all.dat"
  run 1800 conference_bench taskset -c 0,1 "$build/bench/conference_bench" --ngircd "$ngircd" --runs "$runs" \
    --part fanout --label _2cores --data "$curves/two.dat"
  draw
  run 60 web_bench "$build/bench/web_bench"
  run 120 ssh_bench "$build/bench/ssh_bench"
  run 60 node_scan_bench "$build/bench/node_scan_bench"
  run 60 broadcast_bench "$build/bench/broadcast_bench"
  run 60 registry_find_bench "$build/bench/registry_find_bench"
  run 30 waitkey_idle "$build/bench/waitkey_idle" 5
  run 60 screen_bench "$build/bench/screen_bench"
  run 600 poll_cadence_bench "$build/bench/poll_cadence_bench" 20
} | while IFS='|' read -r name measured figure; do
  printf '%-16s | %-62s | %s\n' "$(echo $name)" "$(echo $measured)" "$(echo $figure)"
done
