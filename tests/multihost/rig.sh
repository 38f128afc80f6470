#!/usr/bin/env bash
# Two machines sharing the BBS folder over GlusterFS, made of network and
# mount namespaces on this host: a server with one brick and two clients on a
# bridge whose addresses exist only inside the namespaces. Doors run on both
# clients against one test BBS; tests/multihost checks what their callers see.
#
#   rig.sh BUILD_DIR [gtest args]   set up, run the checks, tear down
#   rig.sh BUILD_DIR --bench        set up, print the rig's figures, tear down
#   ZIQ_RIG_CLIENT_DEFAULTS=1 rig.sh ...   the same with GlusterFS's shipped
#                                   client caches, to see what they break
#   rig.sh --up                     set up only, for trials by hand
#   rig.sh --down                   tear down (also what a crashed run left)
#
# Exit 0 when the checks pass, 77 when this machine cannot host the rig
# (needs root, /dev/fuse, network namespaces, glusterd), else the failure.
set -uo pipefail

readonly P=z19
readonly RUN=/tmp/${P}-rig            # namespace handles, logs, pid files
readonly BBS=/tmp/${P}-bbs            # the BBS folder, same path on both clients
readonly VOL=${P}vol
readonly SERVER_IP=10.219.0.1
readonly -a CLIENTS=(a b)
declare -A CLIENT_IP=([a]=10.219.0.2 [b]=10.219.0.3)
readonly STEP=60                      # seconds any one step may take
OPTIONS=direct-io-mode=enable,entry-timeout=0,attribute-timeout=0,negative-timeout=0
CACHE_OPTIONS=(performance.write-behind performance.flush-behind performance.stat-prefetch
               performance.quick-read performance.io-cache performance.read-ahead
               performance.open-behind performance.readdir-ahead)
if [ -n "${ZIQ_RIG_CLIENT_DEFAULTS:-}" ]; then
  OPTIONS=defaults
  CACHE_OPTIONS=()
fi
readonly OPTIONS CACHE_OPTIONS

log() { printf '%s multihost: %s\n' "$(date +%T)" "$*" >&2; }

# Runs a command on one machine: its network and mount namespace.
on() {
  local m=$1; shift
  nsenter --net=/run/netns/${P}-$m --mount=$RUN/mnt-$m -- "$@"
}

# Every process in one of the rig's network namespaces, by pid.
kill_machine() {
  local ns=$1 pids
  pids=$(ip netns pids "$ns" 2>/dev/null) || return 0
  [ -n "$pids" ] && kill $pids 2>/dev/null
  for _ in $(seq 50); do
    pids=$(ip netns pids "$ns" 2>/dev/null)
    [ -z "$pids" ] && return 0
    sleep 0.1
  done
  kill -9 $pids 2>/dev/null
}

down() {
  for m in "${CLIENTS[@]}"; do
    [ -e $RUN/mnt-$m ] && timeout 10 on $m umount -l $BBS 2>/dev/null
  done
  for m in "${CLIENTS[@]}" s; do kill_machine ${P}-$m; done
  for m in "${CLIENTS[@]}" s; do
    if [ -e $RUN/mnt-$m ]; then umount $RUN/mnt-$m 2>/dev/null || umount -l $RUN/mnt-$m 2>/dev/null; fi
    ip netns del ${P}-$m 2>/dev/null
  done
  if mountpoint -q $RUN 2>/dev/null; then umount -l $RUN 2>/dev/null; fi
  rm -rf $RUN $BBS
}

can_run() {
  [ "$(id -u)" -eq 0 ] || { echo "not root"; return 1; }
  [ -c /dev/fuse ] || { echo "no /dev/fuse"; return 1; }
  command -v glusterd >/dev/null && command -v glusterfs >/dev/null || { echo "GlusterFS not installed"; return 1; }
  ip netns add ${P}-probe 2>/dev/null || { echo "network namespaces not allowed"; return 1; }
  ip netns del ${P}-probe
  unshare --mount true 2>/dev/null || { echo "mount namespaces not allowed"; return 1; }
  return 0
}

# A mount namespace kept alive by a bind mount of its handle; private, so
# nothing mounted inside reaches this host.
make_mount_ns() {
  local m=$1
  touch $RUN/mnt-$m
  unshare --mount=$RUN/mnt-$m --propagation private true
}

make_network() {
  for m in s "${CLIENTS[@]}"; do
    ip netns add ${P}-$m || return 1
    ip -n ${P}-$m link set lo up
  done
  ip -n ${P}-s link add ${P}br type bridge
  ip -n ${P}-s addr add $SERVER_IP/24 dev ${P}br
  ip -n ${P}-s link set ${P}br up
  for m in "${CLIENTS[@]}"; do
    ip -n ${P}-s link add ${P}v$m type veth peer name eth0 netns ${P}-$m || return 1
    ip -n ${P}-s link set ${P}v$m master ${P}br up
    ip -n ${P}-$m addr add ${CLIENT_IP[$m]}/24 dev eth0
    ip -n ${P}-$m link set eth0 up
  done
}

# glusterd keeps its state and logs in the server's own mount namespace.
start_server() {
  make_mount_ns s
  on s mount -t tmpfs ${P}srv /var/lib/glusterd || return 1
  on s mount -t tmpfs ${P}log /var/log/glusterfs || return 1
  on s mount -t tmpfs ${P}sock /run || return 1
  mkdir -p $RUN/brick
  on s glusterd --pid-file=/var/lib/glusterd/glusterd.pid || return 1
  for _ in $(seq $STEP); do on s gluster --mode=script peer status >/dev/null 2>&1 && break; sleep 1; done
  on s timeout $STEP gluster --mode=script volume create $VOL $SERVER_IP:$RUN/brick/$VOL force || return 1
  # The client caches answer reads, sizes and names from memory; doors on
  # two machines must see each other's writes at once.
  local opt
  for opt in "${CACHE_OPTIONS[@]}"; do
    on s timeout $STEP gluster --mode=script volume set $VOL $opt off >/dev/null || return 1
  done
  on s timeout $STEP gluster --mode=script volume start $VOL || return 1
}

mount_client() {
  local m=$1
  make_mount_ns $m
  on $m mount -t tmpfs ${P}log /var/log/glusterfs || return 1
  on $m mount -t tmpfs ${P}sock /run || return 1
  on $m timeout $STEP mount -t glusterfs \
    -o $OPTIONS \
    $SERVER_IP:/$VOL $BBS || return 1
  on $m mountpoint -q $BBS
}

up() {
  mkdir -p $RUN $BBS
  mount -t tmpfs ${P}run $RUN && mount --make-private $RUN
  make_network || { log "network failed"; return 1; }
  start_server || { log "server failed"; return 1; }
  for m in "${CLIENTS[@]}"; do mount_client $m || { log "mount on $m failed"; return 1; }; done
}

case "${1:-}" in
  --down) down; exit 0 ;;
  --up) down; up || { down; exit 1; }; exit 0 ;;
esac
build=${1:?usage: rig.sh BUILD_DIR [gtest args]}; shift
build=$(cd "$build" && pwd)
if ! why=$(can_run); then log "skipped: $why"; exit 77; fi
down   # leftovers of a crashed run
trap 'down' EXIT
trap 'exit 130' INT TERM
log "setting up"
up || exit 1
export ZIQ_RIG_DIR=$RUN ZIQ_RIG_BBS=$BBS ZIQ_RIG_PREFIX=$P ZIQ_RIG_VOLUME=$VOL \
       ZIQ_RIG_SOURCE=$SERVER_IP:/$VOL ZIQ_RIG_OPTIONS=$OPTIONS
if [ "${1:-}" = "--bench" ]; then
  log "measuring"
  timeout 600 "$build/bench/multihost_bench"
else
  log "running checks"
  timeout 900 "$build/multihost_tests" "$@"
fi
