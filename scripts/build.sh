#!/usr/bin/env bash
# Configures and builds KT4Config.
#   KT4_BUILD_DIR   build directory (default: build)
#   KT4_BUILD_TYPE  CMake build type (default: RelWithDebInfo)
#   KT4_SANITIZE    empty, "address,undefined" or "thread"
#   KT4_WITH_QT     ON (default) or OFF: OFF builds only the parts that do not need Qt
#   KT4_WITH_BENCH  ON (default) or OFF: the benchmarks
#   KT4_UNITY_BUILD OFF, tests or ON: each test program, or each library and program too, compiled as
#                   one unit, for builds from scratch (default: what the tree has, at first OFF)
#   KT4_TARGETS     targets to build, separated by spaces (default: all)
#   CXX             the compiler, read when a build directory is configured for the first time
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build_dir="${KT4_BUILD_DIR:-build}"
case "$build_dir" in /*) ;; *) build_dir="$root/$build_dir" ;; esac

# Given only when set: the package's build (scripts/package.sh) then keeps the test stage's tree as it is.
unity=()
if [ -n "${KT4_UNITY_BUILD:-}" ]; then
  unity=(-DKT4_UNITY_BUILD="$KT4_UNITY_BUILD")
fi
cmake -S "$root" -B "$build_dir" -G Ninja \
  -DCMAKE_BUILD_TYPE="${KT4_BUILD_TYPE:-RelWithDebInfo}" \
  -DKT4_SANITIZE="${KT4_SANITIZE:-}" \
  -DKT4_WITH_QT="${KT4_WITH_QT:-ON}" \
  -DKT4_WITH_BENCH="${KT4_WITH_BENCH:-ON}" \
  "${unity[@]}" >/dev/null
targets=()
for target in ${KT4_TARGETS:-}; do
  targets+=(--target "$target")
done
cmake --build "$build_dir" -j "$(nproc)" "${targets[@]}"
