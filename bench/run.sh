#!/usr/bin/env bash
# Builds the message benchmark in a Release build of its own (-O2, no
# sanitizers) and runs it; the tables of medians come at the end.
#   bench/run.sh [benchmark options]      e.g. --benchmark_filter=read_response
# UA_BENCH_BUILD chooses the build directory (default: build/bench).
# UA_BENCH_CPU pins the run to one CPU (default: the last one; empty: no pinning).
# UA_BENCH_JOBS caps the build's parallel jobs (default: all CPUs).
# UA_BENCH_BASELINE=REV also builds the library of git revision REV with this
# benchmark program and runs the two in turn, UA_BENCH_ROUNDS times (default
# 2), for before and after figures from one machine.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${UA_BENCH_BUILD:-$root/build/bench}
jobs=${UA_BENCH_JOBS:-$(nproc)}

configure_and_build() {  # source directory, build directory
  cmake -S "$1" -B "$2" -DCMAKE_BUILD_TYPE=Release -DCMAKE_CXX_FLAGS_RELEASE="-O2 -DNDEBUG" \
        -DCMAKE_C_FLAGS_RELEASE="-O2 -DNDEBUG" -DUA_SANITIZE=OFF -DUA_BUILD_TESTS=OFF -DUA_BENCH=ON >/dev/null
  cmake --build "$2" -j"$jobs" --target ua_bench >/dev/null
}

configure_and_build "$root" "$build"
programs=("$build/bench/ua_bench")
if [[ -n ${UA_BENCH_BASELINE:-} ]]; then
  # The baseline's library with today's benchmark program.
  baseline=$build-baseline
  rm -rf "$baseline/src"
  mkdir -p "$baseline/src"
  git -C "$root" archive "$UA_BENCH_BASELINE" | tar -x -C "$baseline/src"
  rm -rf "$baseline/src/bench"
  cp -r "$root/bench" "$baseline/src/bench"
  configure_and_build "$baseline/src" "$baseline/build"
  programs=()
  for ((round = 0; round < ${UA_BENCH_ROUNDS:-2}; round++)); do
    programs+=("$baseline/build/bench/ua_bench" "$build/bench/ua_bench")
  done
fi

pin=()
cpu=${UA_BENCH_CPU-$(($(nproc) - 1))}
if [[ -n $cpu ]] && command -v taskset >/dev/null; then pin=(taskset -c "$cpu"); fi
for program in "${programs[@]}"; do
  [[ ${#programs[@]} -gt 1 ]] && echo "== $program"
  # Repetitions of different benchmarks are interleaved, so that a slow
  # phase of the machine does not fall on one benchmark alone.
  "${pin[@]}" "$program" --benchmark_repetitions=5 --benchmark_enable_random_interleaving=true \
      --benchmark_report_aggregates_only=true --benchmark_min_time=0.2 "$@"
done
