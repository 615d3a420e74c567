#!/usr/bin/env bash
# Configures and builds KT4Config.
#   KT4_BUILD_DIR   build directory (default: build)
#   KT4_SANITIZE    empty, "address,undefined" or "thread"
#   KT4_WITH_QT     ON (default) or OFF: OFF builds only the parts that do not need Qt
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build_dir="${KT4_BUILD_DIR:-build}"
case "$build_dir" in /*) ;; *) build_dir="$root/$build_dir" ;; esac

cmake -S "$root" -B "$build_dir" -G Ninja \
  -DCMAKE_BUILD_TYPE="${KT4_BUILD_TYPE:-RelWithDebInfo}" \
  -DKT4_SANITIZE="${KT4_SANITIZE:-}" \
  -DKT4_WITH_QT="${KT4_WITH_QT:-ON}" >/dev/null
cmake --build "$build_dir" -j "$(nproc)"
