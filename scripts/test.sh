#!/usr/bin/env bash
# Builds the library and runs the whole test suite under AddressSanitizer and
# UndefinedBehaviorSanitizer with leak detection, once with g++ and once
# with clang, then fuzzes every decoder for a bounded time.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/deps.sh
# node-opcua, the independent peer of the interop tests, exactly as locked.
npm ci --prefix tests/interop --no-audit --no-fund --loglevel=error
jobs=$(nproc)

run_suite() {
  local name=$1 cc=$2 cxx=$3
  echo "== $name: build"
  cmake -S . -B "build/$name" -DCMAKE_BUILD_TYPE=Debug -DUA_SANITIZE=ON \
        -DCMAKE_C_COMPILER="$cc" -DCMAKE_CXX_COMPILER="$cxx" >/dev/null
  cmake --build "build/$name" -j"$jobs" >/dev/null
  echo "== $name: tests"
  (cd "build/$name" && ctest --output-on-failure -j"$jobs")
}

run_suite gcc gcc g++
run_suite clang clang clang++

echo "== fuzzing: a bounded run over the corpus"
bash fuzz/run_ci.sh
