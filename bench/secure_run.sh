#!/usr/bin/env bash
# Builds ua-server, ua-cert and the secured-load benchmark in the Release
# build of the server benchmark (-O2, no sanitizers), makes the server's and
# the client's certificates and stores with ua-cert in a temporary
# directory (removed at the end) and runs the benchmark: ua-server pinned
# to one CPU, the load to another, the limit measured on the server's.
#   bench/secure_run.sh [benchmark options]      e.g. --seconds 2 --connections 8
# UA_BENCH_BUILD chooses the build directory (default: build/server-bench).
# UA_BENCH_SERVER_CPU and UA_BENCH_LOAD_CPU pin the server and the load
# (default: 12 and 11).
# UA_BENCH_JOBS caps the build's parallel jobs (default: 4).
# UA_BENCH_BASELINE=REV also builds the ua-server of git revision REV and
# runs the benchmark with it first, then with today's: before and after
# figures from one machine.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${UA_BENCH_BUILD:-$root/build/server-bench}
jobs=${UA_BENCH_JOBS:-4}

cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=Release -DCMAKE_CXX_FLAGS_RELEASE="-O2 -DNDEBUG" \
      -DCMAKE_C_FLAGS_RELEASE="-O2 -DNDEBUG" -DUA_SANITIZE=OFF -DUA_BUILD_TESTS=OFF -DUA_BENCH=ON >/dev/null
cmake --build "$build" -j"$jobs" --target ua-server ua-cert ua_secure_bench >/dev/null

pki=$(mktemp -d)
trap 'rm -rf "$pki"' EXIT
cert=$build/tools/uacert/ua-cert
"$cert" --uri urn:uatypes:bench:server --host 127.0.0.1 --host localhost \
        --certificate "$pki/server.der" --private-key "$pki/server.key" >/dev/null
"$cert" --uri urn:uatypes:bench:client --host 127.0.0.1 \
        --certificate "$pki/client.der" --private-key "$pki/client.key" >/dev/null
mkdir -p "$pki/server-pki/trusted/certs" "$pki/client-pki/trusted/certs"
cp "$pki/client.der" "$pki/server-pki/trusted/certs/"
cp "$pki/server.der" "$pki/client-pki/trusted/certs/"

args=(--pki "$pki" --server-cpu "${UA_BENCH_SERVER_CPU:-12}" --load-cpu "${UA_BENCH_LOAD_CPU:-11}")
if [[ -n ${UA_BENCH_BASELINE:-} ]]; then
  baseline=$build-baseline
  rm -rf "$baseline/src"
  mkdir -p "$baseline/src"
  git -C "$root" archive "$UA_BENCH_BASELINE" | tar -x -C "$baseline/src"
  cmake -S "$baseline/src" -B "$baseline/build" -DCMAKE_BUILD_TYPE=Release -DCMAKE_CXX_FLAGS_RELEASE="-O2 -DNDEBUG" \
        -DCMAKE_C_FLAGS_RELEASE="-O2 -DNDEBUG" -DUA_SANITIZE=OFF -DUA_BUILD_TESTS=OFF >/dev/null
  cmake --build "$baseline/build" -j"$jobs" --target ua-server >/dev/null
  echo "== ua-server of $UA_BENCH_BASELINE"
  "$build/bench/ua_secure_bench" --ua-server "$baseline/build/tools/uaserver/ua-server" "${args[@]}" "$@"
  echo "== ua-server of the working tree"
fi
"$build/bench/ua_secure_bench" --ua-server "$build/tools/uaserver/ua-server" "${args[@]}" "$@"
