#!/usr/bin/env bash
# Tries Ziqtalk without a BBS: installs what is missing, builds when needed,
# makes a four-node demo system in ./demo (once) and hosts it until Ctrl-C by
# telnet on localhost port 2323 and for browsers on http://localhost:8080/.
# Extra arguments go to `ziqhost serve` (e.g. --port 2424 --web 8081).
set -euo pipefail
cd "$(dirname "$0")"
./install-deps.sh
cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build -j"$(nproc)" --target ziqhost qx_ziq

# CONFIG.SL2 holds at most 45 characters of the data folder's path; a deep
# checkout reaches its demo through a short link.
demo="$PWD/demo"
if [ ${#demo} -gt 39 ]; then
  link="/tmp/ziqtalk-demo-$(id -u)"
  ln -sfn "$demo" "$link"
  demo="$link"
fi
if [ ! -f demo/node1/CONFIG.SL2 ]; then
  mkdir -p demo
  build/ziqhost init "$demo" --nodes 4 >/dev/null
  echo "Made a four-node demo system in ./demo"
fi

# Modern terminals show UTF-8; set ZIQ_CHARSET=cp437 for a BBS terminal program.
export ZIQ_CHARSET=${ZIQ_CHARSET:-utf8}
port=2323
web=8080
args=("$@")
for ((i = 0; i + 1 < ${#args[@]}; i++)); do
  [ "${args[i]}" = "--port" ] && port=${args[i + 1]}
  [ "${args[i]}" = "--web" ] && web=${args[i + 1]}
done
announce() {
  echo
  echo "Ziqtalk is open for callers. Call in from two other terminals or browser tabs and chat:"
  echo "    telnet localhost $port"
  echo "    http://localhost:$web/"
  command -v telnet >/dev/null || echo "(no telnet client here? apt-get install telnet)"
  echo "Type ? in the teleconference for help; Ctrl-C here stops the host."
  echo
}

# The host's log passes through; the invitation follows its web page line,
# so it is only given once callers can really connect both ways.
errors=$(mktemp "${TMPDIR:-/tmp}/ziqtalk-demo.XXXXXX")
trap 'rm -f "$errors"' EXIT
set +e
build/ziqhost serve "$demo" --web "$web" "$@" 2> >(tee "$errors" >&2) | {
  trap '' INT  # the host reports its own stop; keep passing its log on
  while IFS= read -r line; do
    printf '%s\n' "$line"
    case $line in *" web page on "*) announce ;; esac
  done
}
status=${PIPESTATUS[0]}
set -e
if [ "$status" -ne 0 ] && grep -q "Address already in use" "$errors"; then
  echo
  echo "Port $port or $web is taken: another program (or another demo) already listens there."
  echo "Stop it, or pick free ports:  ./demo.sh --port $((port + 1)) --web $((web + 1))"
fi
exit "$status"
