#!/usr/bin/env bash
# Installs what the build and the tests need on a Debian machine: with
# apt-get when run as root, otherwise it prints the exact command and stops.
#   scripts/deps.sh          everything the test suite needs
#   scripts/deps.sh check    only what the check program needs
set -euo pipefail

# The build: the generators that run on the build machine (nodesetgen,
# addrgen) read the standard's node set file with pugixml; the check program
# runs on the Check library, configured with the tests (GoogleTest).
packages=(cmake g++ pkg-config check googletest libgtest-dev libpugixml-dev)
if [[ ${1:-} != check ]]; then
  # The suite: clang and its sanitizer runtimes, the benchmark library,
  # OpenSSL for the security library, and the cross suites, which build for
  # s390x and armhf with Debian's cross compilers and run under qemu-user.
  packages+=(clang libclang-rt-dev libbenchmark-dev libssl-dev g++-s390x-linux-gnu g++-arm-linux-gnueabihf qemu-user)
fi

have() { dpkg-query -W -f='${Status}' "$1" 2>/dev/null | grep -q "install ok installed"; }

missing=()
for p in "${packages[@]}"; do
  have "$p" || missing+=("$p")
done
# The interop tests run node-opcua: Node.js and npm, from Debian if the
# machine has none of its own.
[[ ${1:-} == check ]] || command -v npm >/dev/null 2>&1 || missing+=(nodejs npm)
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
