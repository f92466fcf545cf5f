#!/usr/bin/env bash
# Every build type with both compilers, tests on, warnings as errors:
# Debug, Release, RelWithDebInfo and MinSizeRel with g++ and with clang, each
# built in build/matrix/COMPILER-TYPE and tested with CTest. Slower than the
# test command's selection (scripts/test.sh runs the optimised g++ build), so
# it is run by hand: bash scripts/matrix.sh
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/deps.sh
npm ci --prefix tests/interop --no-audit --no-fund --loglevel=error
jobs=${UA_JOBS:-$(nproc)}
for compiler in gcc clang; do
  if [ "$compiler" = gcc ]; then cc=gcc cxx=g++; else cc=clang cxx=clang++; fi
  for type in Debug Release RelWithDebInfo MinSizeRel; do
    dir="build/matrix/$compiler-$type"
    echo "== $compiler $type"
    cmake -S . -B "$dir" -DCMAKE_BUILD_TYPE="$type" -DUA_WERROR=ON \
          -DCMAKE_C_COMPILER="$cc" -DCMAKE_CXX_COMPILER="$cxx" >/dev/null
    cmake --build "$dir" -j"$jobs" >/dev/null
    (cd "$dir" && ctest -j"$jobs" --output-on-failure | tail -n 3)
  done
done
