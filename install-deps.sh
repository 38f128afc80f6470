#!/usr/bin/env bash
# Installs the Debian packages that building and testing Ziqtalk needs, when
# any of them is missing. With "multihost" also the GlusterFS server and
# client that the rig of tests/multihost runs.
set -euo pipefail
packages=(build-essential cmake pkg-config googletest libgtest-dev libgmock-dev
          libvterm-dev libtelnet-dev libbenchmark-dev
          clang libclang-rt-14-dev)
[ "${1:-}" = "multihost" ] && packages+=(glusterfs-server glusterfs-client)
missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  sudo_cmd=""
  [ "$(id -u)" -ne 0 ] && sudo_cmd="sudo"
  $sudo_cmd apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $sudo_cmd apt-get install -y -qq "${missing[@]}"
fi
