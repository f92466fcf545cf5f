#!/usr/bin/env bash
# Builds the library and runs the check program check_services_view.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/deps.sh check
cmake -S . -B build/release -DCMAKE_BUILD_TYPE=Release -DUA_WERROR=ON -DUA_INTEROP=OFF -DUA_BENCH=OFF >/dev/null
cmake --build build/release --target check_services_view -j"$(nproc)" >/dev/null
exec build/release/check_services_view
