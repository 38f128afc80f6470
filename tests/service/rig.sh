#!/usr/bin/env bash
# The Debian package and the ziqtalk service on a real Debian 12 under a real
# systemd: a minimal Debian (debootstrap, with systemd and Debian's kernel)
# booted under qemu, serial console, user-mode network with ports forwarded
# from 127.0.0.1 here, no graphics. The package built from BUILD_DIR is
# installed with apt, the BBS folder made and the service enabled as the
# README says; callers from this side (tests/service) talk through it, then
# the rig stops it, rates its hardening, upgrades, removes and purges it.
#
#   rig.sh BUILD_DIR     build the package, boot, run the checks, power off
#
# The machine's image is kept in BUILD_DIR/service-vm and made again only
# when its recipe below changes; every run boots it afresh (writes go to a
# throw-away overlay). Each check prints what it found.
# Exit 0 when the checks pass, 77 when this machine cannot host the rig (not
# root, no qemu or debootstrap, no Debian mirror, no KVM and too slow without
# it), else 1.
set -uo pipefail

readonly SUITE=bookworm
readonly MIRROR=http://deb.debian.org/debian
readonly SECURITY=http://deb.debian.org/debian-security
readonly PACKAGES=(systemd systemd-sysv udev dbus linux-image-amd64 openssh-server sudo
                   iproute2 procps)
readonly RECIPE="1 $SUITE ${PACKAGES[*]}"   # change it to make the image anew
readonly UNIT=ziqtalk.service
readonly BBS=/var/lib/ziqtalk/bbs
# What a sysop writes with `systemctl edit ziqtalk` to take callers from the
# network, SSH callers and owned names among them.
readonly DROP_IN="[Service]
ExecStart=
ExecStart=/usr/bin/ziqhost serve $BBS --address 0.0.0.0 --port 2323 --web 8080 --web-host ziqvm --ssh 2222 --accounts"

log() { printf '%s service: %s\n' "$(date +%T)" "$*" >&2; }

# Hardware virtualisation that a stock Debian kernel can use; without it
# qemu emulates the processor, which takes cores.
accelerator() {
  if [ -w /dev/kvm ] && { [ -d /sys/module/kvm_intel ] || [ -d /sys/module/kvm_amd ]; }; then
    echo kvm
  elif [ "$(nproc)" -ge 4 ]; then
    echo tcg
  else
    return 1
  fi
}

can_run() {
  [ "$(id -u)" -eq 0 ] || { echo "not root"; return 1; }
  local tool
  for tool in qemu-system-x86_64 debootstrap mke2fs ssh ssh-keygen scp cpack curl; do
    command -v $tool >/dev/null || { echo "$tool is not installed"; return 1; }
  done
  accelerator >/dev/null || { echo "no KVM for a Debian kernel, and too few cores to emulate one"; return 1; }
  curl -sf --max-time 20 -o /dev/null "$MIRROR/dists/$SUITE/InRelease" ||
    { echo "the Debian mirror $MIRROR cannot be reached"; return 1; }
  [ -x "$build/service_tests" ] && [ -f "$build/CPackConfig.cmake" ] ||
    { echo "$build holds no configured build with service_tests"; return 2; }
}

# --- the image -------------------------------------------------------------

image_ready() {
  [ "$(cat "$IMAGE/recipe" 2>/dev/null)" = "$RECIPE" ] &&
    [ -f "$IMAGE/root.img" ] && [ -f "$IMAGE/vmlinuz" ] && [ -f "$IMAGE/initrd.img" ]
}

# The booted machine: a fixed address on qemu's user network, its mirror,
# sshd for the rig with a key of its own, no timers that run apt meanwhile.
configure_root() {
  local r=$1
  echo ziqvm > $r/etc/hostname
  printf '127.0.0.1 localhost\n127.0.1.1 ziqvm\n' > $r/etc/hosts
  printf '/dev/vda / ext4 defaults 0 1\n' > $r/etc/fstab
  printf 'deb %s %s main\ndeb %s %s-updates main\ndeb %s %s-security main\n' \
    $MIRROR $SUITE $MIRROR $SUITE $SECURITY $SUITE > $r/etc/apt/sources.list
  mkdir -p $r/etc/systemd/network
  printf '[Match]\nName=eth0\n[Network]\nAddress=10.0.2.15/24\nGateway=10.0.2.2\nDNS=10.0.2.3\n' \
    > $r/etc/systemd/network/10-eth0.network
  echo 'nameserver 10.0.2.3' > $r/etc/resolv.conf
  chroot $r systemctl enable systemd-networkd >/dev/null 2>&1 || return 1
  chroot $r systemctl mask apt-daily.timer apt-daily-upgrade.timer >/dev/null 2>&1 || return 1
  ssh-keygen -q -t ed25519 -N '' -C rig -f "$IMAGE/id_ed25519" || return 1
  install -d -m 700 $r/root/.ssh
  install -m 600 "$IMAGE/id_ed25519.pub" $r/root/.ssh/authorized_keys
  echo "ziqvm $(cut -d' ' -f1,2 $r/etc/ssh/ssh_host_ed25519_key.pub)" > "$IMAGE/known_hosts"
  rm -f $r/var/cache/apt/archives/*.deb
  cp $r/boot/vmlinuz-* "$IMAGE/vmlinuz" && cp $r/boot/initrd.img-* "$IMAGE/initrd.img"
}

make_image() {
  image_ready && return 0
  log "making the machine's image in $IMAGE (debootstrap $SUITE, a few minutes)"
  rm -rf "$IMAGE" && mkdir -p "$IMAGE/root"
  local packages
  packages=$(IFS=,; echo "${PACKAGES[*]}")
  if ! timeout 1200 debootstrap --variant=minbase --include="$packages" $SUITE "$IMAGE/root" \
      $MIRROR > "$IMAGE/debootstrap.log" 2>&1; then
    tail -5 "$IMAGE/debootstrap.log" >&2
    log "debootstrap failed (log in $IMAGE/debootstrap.log)"
    return 1
  fi
  configure_root "$IMAGE/root" || { log "configuring the image failed"; return 1; }
  mke2fs -q -t ext4 -L ziqroot -d "$IMAGE/root" "$IMAGE/root.img" 3G || return 1
  rm -rf "$IMAGE/root"
  echo "$RECIPE" > "$IMAGE/recipe"
}

# --- the machine -----------------------------------------------------------

free_ports() {
  local n=$1 p picked=()
  while [ ${#picked[@]} -lt "$n" ]; do
    p=$((20000 + RANDOM % 40000))
    [[ " ${picked[*]} " == *" $p "* ]] && continue
    ss -Hltn "sport = :$p" | grep -q . || picked+=($p)
  done
  echo "${picked[@]}"
}

boot() {
  local accel=$1 cpus=2
  [ "$accel" = tcg ] && cpus=4
  local -a net=(user,id=net0)
  net[0]+=",hostfwd=tcp:127.0.0.1:$P_CONTROL-:22"
  net[0]+=",hostfwd=tcp:127.0.0.1:$P_TELNET-:2323,hostfwd=tcp:127.0.0.1:$P_WEB-:8080"
  net[0]+=",hostfwd=tcp:127.0.0.1:$P_SSH-:2222"
  local -a how=(-accel kvm -cpu host)
  [ "$accel" = tcg ] && how=(-accel tcg,thread=multi -cpu max)
  # In the background of this shell, not daemonized: a run that is killed
  # takes its machine with it.
  qemu-system-x86_64 "${how[@]}" -smp $cpus -m 1536 -no-reboot \
    -display none -monitor none -serial file:$RUN/console.log \
    -kernel "$IMAGE/vmlinuz" -initrd "$IMAGE/initrd.img" \
    -append "root=/dev/vda rw console=ttyS0 net.ifnames=0 panic=1" \
    -drive file="$IMAGE/root.img",format=raw,if=virtio,snapshot=on \
    -netdev "${net[0]}" -device virtio-net-pci,netdev=net0 > $RUN/qemu.log 2>&1 &
  QEMU=$!
  sleep 1
  kill -0 $QEMU 2>/dev/null || { cat $RUN/qemu.log >&2; return 1; }
}

SSH_OPTIONS=()
set_ssh_options() {
  SSH_OPTIONS=(-F /dev/null -i "$IMAGE/id_ed25519" -o UserKnownHostsFile="$IMAGE/known_hosts"
               -o HostKeyAlias=ziqvm -o StrictHostKeyChecking=yes -o BatchMode=yes
               -o ConnectTimeout=10 -o ServerAliveInterval=10 -o ControlPath=$RUN/control)
}

# Waits for the machine's sshd, then keeps one connection open that every
# command shares and that carries the machine's own 127.0.0.1:2323 and :8080
# here, where the unit as shipped listens.
connect() {
  local bound=$1 started=$SECONDS
  while [ $((SECONDS - started)) -lt "$bound" ]; do
    kill -0 $QEMU 2>/dev/null || return 1
    if ssh "${SSH_OPTIONS[@]}" -o ControlMaster=no -p $P_CONTROL root@127.0.0.1 true 2>/dev/null; then
      ssh "${SSH_OPTIONS[@]}" -o ControlMaster=yes -o ExitOnForwardFailure=yes -N \
        -L 127.0.0.1:$P_LOOP_TELNET:127.0.0.1:2323 -L 127.0.0.1:$P_LOOP_WEB:127.0.0.1:8080 \
        -p $P_CONTROL root@127.0.0.1 < /dev/null > $RUN/master.log 2>&1 &
      MASTER=$!
      for _ in $(seq 100); do
        ssh "${SSH_OPTIONS[@]}" -p $P_CONTROL -O check root@127.0.0.1 2>/dev/null && return 0
        kill -0 $MASTER 2>/dev/null || break
        sleep 0.2
      done
      cat $RUN/master.log >&2
      return 1
    fi
    sleep 2
  done
  return 1
}

# A command line run as root on the machine (its output here).
vm() { ssh "${SSH_OPTIONS[@]}" -p $P_CONTROL root@127.0.0.1 "$@"; }

write_vm_command() {
  {
    echo '#!/bin/sh'
    printf 'exec ssh'; printf " %q" "${SSH_OPTIONS[@]}" -p $P_CONTROL root@127.0.0.1; echo ' "$@"'
  } > $RUN/vm
  chmod 755 $RUN/vm
}

# Ends this run's processes by their ids, the machine last.
stop_process() {
  local pid=$1
  kill "$pid" 2>/dev/null || return 0
  for _ in $(seq 50); do kill -0 "$pid" 2>/dev/null || return 0; sleep 0.1; done
  kill -9 "$pid" 2>/dev/null
}

down() {
  [ -n "${RUN:-}" ] && [ -d "$RUN" ] || return 0
  [ -n "${MASTER:-}" ] && stop_process $MASTER
  [ -n "${QEMU:-}" ] && stop_process $QEMU
  [ -n "${KEEP:-}" ] && cp $RUN/console.log "$IMAGE/console.log" 2>/dev/null
  rm -rf "$RUN"
}

# --- the checks ------------------------------------------------------------

passed=0 failed=0
# check NAME COMMAND...: runs the check, prints what it found under its verdict.
check() {
  local name=$1 found rc; shift
  found=$("$@" 2>&1); rc=$?
  if [ $rc -eq 0 ]; then
    passed=$((passed + 1)); log "ok   $name"
  else
    failed=$((failed + 1)); log "FAIL $name"; KEEP=1
  fi
  [ -n "$found" ] && printf '%s\n' "$found" | sed 's/^/        /' >&2
  return $rc
}

property() { vm "systemctl show $UNIT -p $1 --value"; }

installs_with_apt() {
  scp -q "${SSH_OPTIONS[@]}" -P $P_CONTROL "$DEB" root@127.0.0.1:/root/ziqtalk.deb || return 1
  vm 'export DEBIAN_FRONTEND=noninteractive
      apt-get update -q >/dev/null && apt-get install -y -q /root/ziqtalk.deb' > $RUN/apt.log 2>&1
  local rc=$?
  local pulled
  pulled=$(sed -n 's/^Setting up \([^:( ]*\).*/\1/p' $RUN/apt.log | grep -v '^ziqtalk$' | tr '\n' ' ')
  echo "apt pulled in: $pulled"
  [ $rc -eq 0 ] || { tail -15 $RUN/apt.log; return 1; }
  local status
  status=$(vm "dpkg-query -W -f='\${Package} \${Version}: \${Status}' ziqtalk")
  echo "$status"
  [[ $status == *"install ok installed" ]]
}

makes_its_account() {
  local entry home
  entry=$(vm 'getent passwd ziqtalk') || { echo "no account ziqtalk"; return 1; }
  home=$(vm 'stat -c "%U:%G %a %n" /var/lib/ziqtalk')
  echo "$entry"; echo "$home"
  IFS=: read -r _ _ uid _ _ dir shell <<< "$entry"
  [ "$uid" -lt 1000 ] && [ "$dir" = /var/lib/ziqtalk ] && [ "$shell" = /usr/sbin/nologin ] &&
    [[ $home == "ziqtalk:ziqtalk "* ]]
}

# As the README has the sysop do it, from root's home folder.
makes_the_bbs_folder() {
  vm "sudo -u ziqtalk ziqhost init $BBS --nodes 8" > $RUN/init.log 2>&1 || { tail -3 $RUN/init.log; return 1; }
  vm "stat -c '%U %a %n' $BBS $BBS/data/NODES.SL2 $BBS/door/QX_ZIQ.DOC"
}

# systemctl start returns once the host has said READY=1 (Type=notify).
enable_now_reaches_ready() {
  local started=$SECONDS
  vm 'systemctl enable --now ziqtalk' || { vm "journalctl -u $UNIT -o cat --no-pager | tail"; return 1; }
  echo "enable --now returned after $((SECONDS - started)) s"
  local state
  state=$(vm "systemctl show $UNIT -p Type -p ActiveState -p SubState -p NRestarts -p UnitFileState" | tr '\n' ' ')
  echo "$state"
  vm "journalctl -u $UNIT -o cat --no-pager | grep -m2 -e '^listening on' -e '^web page on'"
  [[ $state == *"Type=notify"* && $state == *"ActiveState=active"* &&
     $state == *"SubState=running"* && $state == *"NRestarts=0"* && $state == *"UnitFileState=enabled"* ]]
}

callers() {
  ZIQ_SERVICE_VM=$RUN/vm ZIQ_SERVICE_TELNET=$P_LOOP_TELNET ZIQ_SERVICE_WEB=$P_LOOP_WEB \
  ZIQ_SERVICE_NET_TELNET=$P_TELNET ZIQ_SERVICE_NET_WEB=$P_WEB ZIQ_SERVICE_NET_SSH=$P_SSH \
    timeout 600 "$build/service_tests" --gtest_filter="$1"
}

sysop_drop_in() {
  vm "mkdir -p /etc/systemd/system/$UNIT.d && cat > /etc/systemd/system/$UNIT.d/override.conf &&
      systemctl daemon-reload && systemctl restart $UNIT" <<< "$DROP_IN" || return 1
  vm "systemctl show $UNIT -p ActiveState -p SubState -p DropInPaths" | tr '\n' ' '; echo
  vm "journalctl -u $UNIT -o cat --no-pager | grep '^ssh on' | tail -1"
  [ "$(property ActiveState)" = active ]
}

exposure_at_most_2_5() {
  local report score
  report=$(vm "systemd-analyze security $UNIT --no-pager") || return 1
  printf '%s\n' "$report" | grep -e '^✗' | sed 's/  \+/ /g'
  printf '%s\n' "$report" | grep 'Overall exposure'
  score=$(printf '%s\n' "$report" | sed -n 's/.*Overall exposure level for [^:]*: \([0-9.]*\).*/\1/p')
  [ -n "$score" ] && awk -v s="$score" 'BEGIN { exit !(s <= 2.5) }'
}

# Installing the package over itself takes the upgrade's way: the running
# service is restarted on the new programs and stays enabled.
upgrade_restarts_the_service() {
  vm "systemctl start $UNIT" || return 1
  local before after
  before=$(property MainPID)
  vm 'DEBIAN_FRONTEND=noninteractive apt-get install -y -q --reinstall /root/ziqtalk.deb' > $RUN/upgrade.log 2>&1 ||
    { tail -5 $RUN/upgrade.log; return 1; }
  after=$(property MainPID)
  echo "main process $before before, $after after; $(property ActiveState), $(vm "systemctl is-enabled $UNIT")"
  [ "$after" != "$before" ] && [ "$after" != 0 ] && [ "$(property ActiveState)" = active ]
}

# Removing stops the service (its programs go) and keeps the sysop's system
# and the account, whose files those are.
remove_stops_the_service() {
  vm 'DEBIAN_FRONTEND=noninteractive apt-get remove -y -q ziqtalk' > $RUN/remove.log 2>&1 ||
    { tail -5 $RUN/remove.log; return 1; }
  local state left programs kept account
  state=$(property ActiveState)
  left=$(vm 'pgrep -u ziqtalk -a' || true)
  programs=$(vm 'ls /usr/bin/ziqhost /usr/bin/qx_ziq /lib/systemd/system/ziqtalk.service 2>/dev/null' || true)
  kept=$(vm "ls $BBS/data/NODES.SL2 $BBS/ziqhost.accounts" 2>&1)
  account=$(vm 'getent passwd ziqtalk' || true)
  echo "after remove: service $state; processes of ziqtalk: ${left:-none};" \
       "programs and unit: ${programs:-gone}"
  echo "kept: $kept; account: ${account:-gone}"
  [ "$state" = inactive ] && [ -z "$left" ] && [ -z "$programs" ] &&
    [ -n "$account" ] && vm "test -f $BBS/data/NODES.SL2 && test -f $BBS/ziqhost.accounts"
}

# Purging leaves nothing of the package's own: not the links enabling the
# service, nor apt's record of it. The BBS folder and the account stay.
purge_leaves_no_trace() {
  vm 'DEBIAN_FRONTEND=noninteractive apt-get purge -y -q ziqtalk' > $RUN/purge.log 2>&1 ||
    { tail -5 $RUN/purge.log; return 1; }
  local links record state
  links=$(vm 'find /etc/systemd/system /var/lib/systemd/deb-systemd-helper-enabled -name "ziqtalk.service*" -not -path "*/ziqtalk.service.d*"' || true)
  record=$(vm "dpkg-query -W -f='\${Status}' ziqtalk 2>&1" || true)
  state=$(vm "systemctl is-enabled $UNIT 2>&1" || true)
  echo "after purge: links: ${links:-none}; dpkg: $record; systemctl is-enabled: $state"
  echo "kept: $(vm "ls -d $BBS" 2>&1); account: $(vm 'getent passwd ziqtalk' || echo gone)"
  [ -z "$links" ] && [[ $record != *"install ok"* && $record != *"config-files"* ]] &&
    vm "test -d $BBS"
}

# --- the run ---------------------------------------------------------------

build=${1:?usage: rig.sh BUILD_DIR}
build=$(cd "$build" && pwd) || exit 1
why=$(can_run); rc=$?
if [ $rc -eq 2 ]; then log "$why"; exit 1; fi
if [ $rc -ne 0 ]; then log "skipped: $why"; exit 77; fi
ACCEL=$(accelerator)
IMAGE=$build/service-vm
RUN=$(mktemp -d /tmp/ziq-service.XXXXXX)
trap 'down' EXIT
trap 'exit 130' INT TERM
read -r P_CONTROL P_TELNET P_WEB P_SSH P_LOOP_TELNET P_LOOP_WEB <<< "$(free_ports 6)"
set_ssh_options

log "building the package"
cpack --config "$build/CPackConfig.cmake" -G DEB -B $RUN/deb > $RUN/cpack.log 2>&1 ||
  { tail -5 $RUN/cpack.log >&2; log "cpack failed"; exit 1; }
DEB=$(ls $RUN/deb/ziqtalk_*.deb) || exit 1
mkdir -p "$IMAGE"
( flock 9; make_image ) 9> "$build/service-vm.lock" || exit 1

bound=90
[ "$ACCEL" = tcg ] && bound=300
log "booting Debian $SUITE under qemu ($ACCEL)"
started=$SECONDS
boot "$ACCEL" || { log "qemu did not start"; exit 1; }
if ! connect $bound; then
  tail -5 $RUN/console.log >&2
  if [ "$ACCEL" = tcg ] && kill -0 $QEMU 2>/dev/null; then log "skipped: the emulated machine did not boot within $bound s"; exit 77; fi
  log "the machine did not boot within $bound s"; exit 1
fi
log "up after $((SECONDS - started)) s: $(vm 'systemctl is-system-running; uname -r' | tr '\n' ' ')"
write_vm_command

check "the package installs with apt on a fresh $SUITE" installs_with_apt || exit 1
check "the package makes the service's account" makes_its_account
check "the BBS folder is made as the README says" makes_the_bbs_folder || exit 1
check "systemctl enable --now ziqtalk reaches ready" enable_now_reaches_ready || exit 1
check "callers talk through the unit as shipped" callers 'ShippedUnit.*'
check "a sysop's drop-in opens it to the network with SSH and owned names" sysop_drop_in &&
  check "callers across the network; systemctl stop hangs up every one" callers 'SysopDropIn.*'
check "systemd-analyze security: exposure at most 2.5" exposure_at_most_2_5
check "an upgrade restarts the running service" upgrade_restarts_the_service
check "apt remove stops the service and keeps the sysop's files" remove_stops_the_service
check "apt purge leaves no link or record of the package" purge_leaves_no_trace
echo "service: $passed passed, $failed failed"
[ "$failed" -eq 0 ]
