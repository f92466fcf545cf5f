#!/usr/bin/env bash
# The whole test suite, warnings as errors throughout:
#  1. g++ and clang, Debug, under AddressSanitizer and UndefinedBehaviorSanitizer
#     with leak detection: every test;
#  2. g++, Release (-O3): every test, on the optimised, uninstrumented library;
#  3. clang under ThreadSanitizer: the test of eight threads at once;
#  4. cross builds for s390x (big-endian, 64-bit) and armhf (little-endian,
#     32-bit) with Debian's cross compilers: the unit suites, the dump tool and
#     the corpus replay under qemu-user;
#  5. a bounded fuzzing run of every decoder.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/deps.sh
# node-opcua, the independent peer of the interop tests, exactly as locked.
npm ci --prefix tests/interop --no-audit --no-fund --loglevel=error
jobs=$(nproc)
start=$SECONDS

# suite NAME CTEST_ARGS -- CMAKE_ARGS...: configures build/NAME, builds it and runs CTest.
suite() {
  local name=$1 ctest_args=$2
  shift 3
  echo "== $name: build ($((SECONDS - start)) s)"
  cmake -S . -B "build/$name" -DUA_WERROR=ON "$@" >/dev/null
  cmake --build "build/$name" -j"$jobs" ${UA_TARGET:+--target "$UA_TARGET"} >/dev/null
  echo "== $name: tests"
  # shellcheck disable=SC2086 # ctest_args is a list of words
  (cd "build/$name" && ctest --output-on-failure -j"$jobs" $ctest_args)
}

suite gcc "" -- -DCMAKE_BUILD_TYPE=Debug -DUA_SANITIZE=ON -DCMAKE_C_COMPILER=gcc -DCMAKE_CXX_COMPILER=g++
suite clang "" -- -DCMAKE_BUILD_TYPE=Debug -DUA_SANITIZE=ON -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++
suite gcc-release "" -- -DCMAKE_BUILD_TYPE=Release -DCMAKE_C_COMPILER=gcc -DCMAKE_CXX_COMPILER=g++
UA_TARGET=threads_test suite tsan "-R ^Threads\." -- -DCMAKE_BUILD_TYPE=RelWithDebInfo -DUA_SANITIZE_THREAD=ON \
  -DUA_CHECK_PROGRAM=OFF -DUA_INTEROP=OFF -DUA_BENCH=OFF -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++
for target in s390x-linux-gnu arm-linux-gnueabihf; do
  suite "$target" "" -- -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_TOOLCHAIN_FILE="cmake/toolchains/$target.cmake"
done

echo "== fuzzing: a bounded run over the corpus ($((SECONDS - start)) s)"
bash fuzz/run_ci.sh
echo "== all suites passed in $((SECONDS - start)) s"
