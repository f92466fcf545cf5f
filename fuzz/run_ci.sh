#!/usr/bin/env bash
# A bounded fuzzing run for CI: builds the libFuzzer target with clang in its
# own build directory and fuzzes every type, starting from the committed seed
# corpus and regression cases, for a fixed time. Any finding (crash, leak,
# broken invariant, time-out or memory blow-up) fails the run; its input is
# left in the findings directory printed at the end.
#
# Settings: UA_FUZZ_SECONDS (default 120), UA_FUZZ_JOBS (parallel fuzzing
# processes, default the smaller of 4 and the number of cores) and
# UA_FUZZ_BUILD (build directory, default build/fuzz). The client's message
# reader (fuzz_client, from fuzz/client_corpus) is fuzzed after the decoders
# for UA_FUZZ_CLIENT_SECONDS (default 30), then the server's connection
# handling (fuzz_server, from fuzz/server_corpus and, with security, the
# secured seeds the build makes with their keys) for UA_FUZZ_SERVER_SECONDS
# (default 30). The tests are configured, not built: the secured seeds'
# generator uses their key and certificate helpers.
set -euo pipefail
cd "$(dirname "$0")/.."

mkdir -p "${UA_FUZZ_BUILD:-build/fuzz}"
build=$(cd "${UA_FUZZ_BUILD:-build/fuzz}" && pwd)
seconds=${UA_FUZZ_SECONDS:-120}
cores=$(nproc)
jobs=${UA_FUZZ_JOBS:-$((cores < 4 ? cores : 4))}

echo "== fuzz: build ($build)"
cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DUA_SANITIZE=OFF -DUA_BUILD_TESTS=ON -DUA_FUZZ=ON \
      -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ >/dev/null
cmake --build "$build" -j"$cores" --target fuzz_decode fuzz_client fuzz_server >/dev/null

# The corpus grows in a scratch directory; the committed one stays as it is.
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/corpus" "$build/findings"
rm -f "$build/findings"/*
cp fuzz/corpus/* "$work/corpus/"
find fuzz/regressions -type f -exec cp {} "$work/corpus/" \;

echo "== fuzz: ${seconds}s with $jobs processes"
log="$build/fuzz.log"
status=0
(cd "$work" && ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1 \
  "$build/fuzz/fuzz_decode" -fork="$jobs" -max_total_time="$seconds" -rss_limit_mb=2048 -timeout=10 \
  -max_len=4096 -print_funcs=0 -print_final_stats=1 -artifact_prefix="$build/findings/" corpus) >"$log" 2>&1 ||
  status=$?

grep -a "invariant broken\|^SUMMARY" "$log" | sort | uniq -c || true
grep -a "^#[0-9]*: cov:" "$log" | tail -1 || true

if [ "$status" -eq 0 ]; then
  client_seconds=${UA_FUZZ_CLIENT_SECONDS:-30}
  echo "== fuzz: the client's message reader, ${client_seconds}s with $jobs processes"
  mkdir -p "$work/client_corpus"
  cp fuzz/client_corpus/* "$work/client_corpus/"
  client_log="$build/fuzz_client.log"
  (cd "$work" && ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1 \
    "$build/fuzz/fuzz_client" -fork="$jobs" -max_total_time="$client_seconds" -rss_limit_mb=2048 -timeout=10 \
    -max_len=32768 -print_funcs=0 -print_final_stats=1 -artifact_prefix="$build/findings/" client_corpus) \
    >"$client_log" 2>&1 || status=$?
  grep -a "^SUMMARY" "$client_log" | sort | uniq -c || true
  grep -a "^#[0-9]*: cov:" "$client_log" | tail -1 || true
fi
if [ "$status" -eq 0 ]; then
  server_seconds=${UA_FUZZ_SERVER_SECONDS:-30}
  echo "== fuzz: the server's connection handling, ${server_seconds}s with $jobs processes"
  mkdir -p "$work/server_corpus"
  cp fuzz/server_corpus/* "$work/server_corpus/"
  if [ -d "$build/fuzz/server_secured_corpus" ]; then
    cp "$build"/fuzz/server_secured_corpus/* "$work/server_corpus/"
  fi
  server_log="$build/fuzz_server.log"
  # Service_Browse prints every node it is asked to browse: libFuzzer's
  # -close_fd_mask=1 keeps that out of the log.
  (cd "$work" && ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1 \
    "$build/fuzz/fuzz_server" -fork="$jobs" -max_total_time="$server_seconds" -rss_limit_mb=2048 -timeout=10 \
    -max_len=32768 -close_fd_mask=1 -print_funcs=0 -print_final_stats=1 -artifact_prefix="$build/findings/" \
    server_corpus) >"$server_log" 2>&1 || status=$?
  grep -a "^SUMMARY" "$server_log" | sort | uniq -c || true
  grep -a "^#[0-9]*: cov:" "$server_log" | tail -1 || true
fi
findings=$(find "$build/findings" -type f | wc -l)
if [ "$status" -ne 0 ] || [ "$findings" -ne 0 ]; then
  echo "== fuzz: FAILED (exit status $status, $findings findings in $build/findings, log $log)"
  exit 1
fi
echo "== fuzz: no finding"
