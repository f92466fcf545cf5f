#!/usr/bin/env bash
# Builds ua-server, the floor (ua_floor) and the server benchmark in a
# Release build of their own (-O2, no sanitizers) and runs the benchmark:
# ua-server --no-demo, node-opcua's server and the floor, each pinned to the
# same CPU while it is loaded, the client on the others.
#   bench/server_run.sh [benchmark options]      e.g. --seconds 2 --connections 8,64
# UA_BENCH_BUILD chooses the build directory (default: build/server-bench).
# UA_BENCH_SERVER_CPU pins the servers (default: the last CPU).
# UA_BENCH_JOBS caps the build's parallel jobs (default: 4).
# UA_BENCH_NODE=0 leaves node-opcua out (it needs node and
# "npm ci --prefix tests/interop").
# UA_BENCH_BASELINE=REV also builds the ua-server of git revision REV and
# runs the benchmark with it first, then with today's: before and after
# figures from one machine.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${UA_BENCH_BUILD:-$root/build/server-bench}
jobs=${UA_BENCH_JOBS:-4}

cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=Release -DCMAKE_CXX_FLAGS_RELEASE="-O2 -DNDEBUG" \
      -DCMAKE_C_FLAGS_RELEASE="-O2 -DNDEBUG" -DUA_SANITIZE=OFF -DUA_BUILD_TESTS=OFF -DUA_BENCH=ON >/dev/null
cmake --build "$build" -j"$jobs" --target ua-server ua_floor ua_server_bench >/dev/null

args=(--ua-server "$build/tools/uaserver/ua-server" --floor "$build/bench/ua_floor"
      --server-cpu "${UA_BENCH_SERVER_CPU:-$(($(nproc) - 1))}")
if [[ ${UA_BENCH_NODE:-1} != 0 ]]; then
  if [[ ! -d $root/tests/interop/node_modules/node-opcua-server ]]; then
    echo "server_run.sh: node-opcua is missing: npm ci --prefix tests/interop (or UA_BENCH_NODE=0)" >&2
    exit 1
  fi
  # node-opcua's certificate, made on its first start and kept.
  mkdir -p "$build/node-pki"
  args+=(--node-script "$root/bench/node_server_bench.js" --pki "$build/node-pki")
fi
if [[ -n ${UA_BENCH_BASELINE:-} ]]; then
  baseline=$build-baseline
  rm -rf "$baseline/src"
  mkdir -p "$baseline/src"
  git -C "$root" archive "$UA_BENCH_BASELINE" | tar -x -C "$baseline/src"
  cmake -S "$baseline/src" -B "$baseline/build" -DCMAKE_BUILD_TYPE=Release -DCMAKE_CXX_FLAGS_RELEASE="-O2 -DNDEBUG" \
        -DCMAKE_C_FLAGS_RELEASE="-O2 -DNDEBUG" -DUA_SANITIZE=OFF -DUA_BUILD_TESTS=OFF >/dev/null
  cmake --build "$baseline/build" -j"$jobs" --target ua-server >/dev/null
  echo "== ua-server of $UA_BENCH_BASELINE"
  "$build/bench/ua_server_bench" "${args[@]}" --ua-server "$baseline/build/tools/uaserver/ua-server" "$@"
  echo "== ua-server of the working tree"
fi
"$build/bench/ua_server_bench" "${args[@]}" "$@"
