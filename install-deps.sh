#!/usr/bin/env bash
# Installs the Debian packages that building and testing Ziqtalk needs, when
# any of them is missing (the install tests make the Debian package and check
# it with lintian, the unit with systemd-analyze, the manual pages with groff
# and mandoc), and the web page's terminal from the npm registry
# into node_modules/ (the versions package.json names). With "multihost" also
# the GlusterFS server and client that the rig of tests/multihost runs; with
# "service" qemu and debootstrap, with which the rig of tests/service boots
# a Debian machine of its own (both may be given).
set -euo pipefail
cd "$(dirname "$0")"
packages=(build-essential cmake pkg-config googletest libgtest-dev libgmock-dev
          libvterm-dev libtelnet-dev libbenchmark-dev
          clang libclang-rt-14-dev
          libwebsockets-dev libglib2.0-dev libssl-dev openssl nginx
          nlohmann-json3-dev chromium chromium-driver
          libssh-dev libsodium-dev openssh-client libpng-dev fonts-terminus
          libsystemd-dev systemd groff-base mandoc man-db dpkg-dev lintian)
for rig in "$@"; do
  case "$rig" in
    multihost) packages+=(glusterfs-server glusterfs-client) ;;
    service) packages+=(qemu-system-x86 debootstrap e2fsprogs iproute2 curl) ;;
    *) echo "install-deps.sh: unknown rig $rig (multihost, service)" >&2; exit 2 ;;
  esac
done
# Any node with its npm will do; Debian's when there is none.
command -v npm >/dev/null || packages+=(npm)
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
stamp=node_modules/.ziqtalk-installed
if [ ! -f "$stamp" ] || [ package.json -nt "$stamp" ]; then
  npm install --no-audit --no-fund --no-package-lock --loglevel=error >/dev/null
  touch "$stamp"
fi
