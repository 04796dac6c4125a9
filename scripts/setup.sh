#!/bin/sh
# Installs what the build, the board simulator and the tests need, from Debian's packages only.
# Idempotent: a machine that has everything is left as it is, without touching the network.
set -e
pkgs="cmake make g++ g++-mips-linux-gnu binutils-mips-linux-gnu libunicorn-dev liblzma-dev
      elfutils libelf-dev libgtest-dev googletest clang libclang-rt-14-dev xz-utils python3"
missing=""
for p in $pkgs; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing="$missing $p"
done
[ -z "$missing" ] && exit 0
echo "setup: installing$missing"
SUDO=""
[ "$(id -u)" = 0 ] || SUDO=sudo
export DEBIAN_FRONTEND=noninteractive
$SUDO apt-get update -qq
$SUDO apt-get install -y -qq --no-install-recommends $missing >/dev/null
