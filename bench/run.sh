#!/usr/bin/env bash
# Builds the message benchmark in a Release build of its own (-O2, no
# sanitizers) and runs it; the table of medians comes at the end.
#   bench/run.sh [benchmark options]      e.g. --benchmark_filter=read_response
# UA_BENCH_BUILD chooses the build directory (default: build/bench).
# UA_BENCH_CPU pins the run to one CPU (default: the last one; empty: no pinning).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${UA_BENCH_BUILD:-$root/build/bench}
cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=Release -DCMAKE_CXX_FLAGS_RELEASE="-O2 -DNDEBUG" \
      -DCMAKE_C_FLAGS_RELEASE="-O2 -DNDEBUG" -DUA_SANITIZE=OFF -DUA_BUILD_TESTS=OFF -DUA_BENCH=ON >/dev/null
cmake --build "$build" -j"$(nproc)" --target ua_bench >/dev/null
pin=()
cpu=${UA_BENCH_CPU-$(($(nproc) - 1))}
if [[ -n $cpu ]] && command -v taskset >/dev/null; then pin=(taskset -c "$cpu"); fi
# Repetitions of different benchmarks are interleaved, so that a slow phase of
# the machine does not fall on one benchmark alone.
"${pin[@]}" "$build/bench/ua_bench" --benchmark_repetitions=5 --benchmark_enable_random_interleaving=true \
    --benchmark_report_aggregates_only=true --benchmark_min_time=0.2 "$@"
