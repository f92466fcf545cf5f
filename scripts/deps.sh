#!/usr/bin/env bash
# Installs what the build and the tests need on a Debian machine: with
# apt-get when run as root, otherwise it prints the exact command and stops.
set -euo pipefail

# The cross suites build for s390x and armhf with Debian's cross compilers
# and run the tests under qemu-user. nodesetgen, which runs on the build
# machine, reads the standard's node set file with pugixml, as addrgen does.
packages=(cmake g++ clang libclang-rt-dev pkg-config check googletest libgtest-dev libbenchmark-dev libpugixml-dev
  g++-s390x-linux-gnu g++-arm-linux-gnueabihf qemu-user)

have() { dpkg-query -W -f='${Status}' "$1" 2>/dev/null | grep -q "install ok installed"; }

missing=()
for p in "${packages[@]}"; do
  have "$p" || missing+=("$p")
done
# The interop tests run node-opcua: Node.js and npm, from Debian if the
# machine has none of its own.
command -v npm >/dev/null 2>&1 || missing+=(nodejs npm)
[ ${#missing[@]} -eq 0 ] && exit 0

if [ "$(id -u)" -eq 0 ]; then
  echo "Installing: ${missing[*]}"
  export DEBIAN_FRONTEND=noninteractive
  apt-get update -qq
  apt-get install -y -qq --no-install-recommends "${missing[@]}"
else
  echo "Missing packages: ${missing[*]}" >&2
  echo "Install them with:" >&2
  echo "  sudo apt-get install -y ${missing[*]}" >&2
  exit 1
fi
