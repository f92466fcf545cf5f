#!/usr/bin/env bash
# Builds ua_sub_server and the subscription benchmark in a Release build of
# their own (-O2, no sanitizers) and runs the benchmark: ua_sub_server and
# node-opcua's server (bench/node_sub_server.js) in turn, pinned to CPU 10,
# under the load of ua_sub_bench, pinned to CPU 9.
#   bench/sub_run.sh [benchmark options]      e.g. --seconds 5 --sessions 20
# UA_BENCH_BUILD chooses the build directory (default: build/sub-bench).
# UA_BENCH_SERVER_CPU and UA_BENCH_LOAD_CPU move the servers and the load.
# UA_BENCH_JOBS caps the build's parallel jobs (default: 4).
# UA_BENCH_NODE=0 leaves node-opcua out (it needs node and
# "npm ci --prefix tests/interop").
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${UA_BENCH_BUILD:-$root/build/sub-bench}
jobs=${UA_BENCH_JOBS:-4}

cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=Release -DCMAKE_CXX_FLAGS_RELEASE="-O2 -DNDEBUG" \
      -DCMAKE_C_FLAGS_RELEASE="-O2 -DNDEBUG" -DUA_SANITIZE=OFF -DUA_BUILD_TESTS=OFF -DUA_BENCH=ON >/dev/null
cmake --build "$build" -j"$jobs" --target ua_sub_server ua_sub_bench >/dev/null

args=(--ua-server "$build/bench/ua_sub_server"
      --server-cpu "${UA_BENCH_SERVER_CPU:-10}" --load-cpu "${UA_BENCH_LOAD_CPU:-9}")
if [[ ${UA_BENCH_NODE:-1} != 0 ]]; then
  if [[ ! -d $root/tests/interop/node_modules/node-opcua-server ]]; then
    echo "sub_run.sh: node-opcua is missing: npm ci --prefix tests/interop (or UA_BENCH_NODE=0)" >&2
    exit 1
  fi
  args+=(--node-script "$root/bench/node_sub_server.js")
fi
"$build/bench/ua_sub_bench" "${args[@]}" "$@"
