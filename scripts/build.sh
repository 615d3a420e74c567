#!/usr/bin/env bash
# Configures and builds KT4Config.
#   KT4_BUILD_DIR   build directory (default: build)
#   KT4_BUILD_TYPE  CMake build type (default: RelWithDebInfo)
#   KT4_SANITIZE    empty, "address,undefined" or "thread"
#   KT4_WITH_QT     ON (default) or OFF: OFF builds only the parts that do not need Qt
#   KT4_WITH_BENCH  ON (default) or OFF: the benchmarks
#   KT4_UNITY_BUILD ON or OFF (default): each library and program compiled as one unit, for builds from
#                   scratch
#   KT4_TARGETS     targets to build, separated by spaces (default: all)
#   CXX             the compiler, read when a build directory is configured for the first time
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build_dir="${KT4_BUILD_DIR:-build}"
case "$build_dir" in /*) ;; *) build_dir="$root/$build_dir" ;; esac

cmake -S "$root" -B "$build_dir" -G Ninja \
  -DCMAKE_BUILD_TYPE="${KT4_BUILD_TYPE:-RelWithDebInfo}" \
  -DKT4_SANITIZE="${KT4_SANITIZE:-}" \
  -DKT4_WITH_QT="${KT4_WITH_QT:-ON}" \
  -DKT4_WITH_BENCH="${KT4_WITH_BENCH:-ON}" \
  -DKT4_UNITY_BUILD="${KT4_UNITY_BUILD:-OFF}" >/dev/null
targets=()
for target in ${KT4_TARGETS:-}; do
  targets+=(--target "$target")
done
cmake --build "$build_dir" -j "$(nproc)" "${targets[@]}"
