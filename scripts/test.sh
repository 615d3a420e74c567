#!/usr/bin/env bash
# Sets up, builds and runs the tests. Same variables as build.sh, and:
#   KT4_TEST_DIR    the part of the build tree whose tests run, e.g. tests/ui (default: all of it)
#   KT4_TEST_LABEL  only the tests of this label (ctest -L), e.g. qt: the test programs that need Qt
#   KT4_TEST_JOBS   tests run at once (default: three per core: most tests wait on a pseudo-terminal, a
#                   socket or a child process, and none holds a wall-clock bound that a busy machine misses)
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
bash "$root/scripts/bootstrap.sh"
bash "$root/scripts/build.sh"
build_dir="${KT4_BUILD_DIR:-build}"
case "$build_dir" in /*) ;; *) build_dir="$root/$build_dir" ;; esac

# Tests talk to simulated converters on 127.0.0.1 only, and draw their dialogs offscreen.
export KT4_ADDP_INTERFACES=127.0.0.1
export QT_QPA_PLATFORM=offscreen
if [ -n "${KT4_SANITIZE:-}" ]; then
  export ASAN_OPTIONS="detect_leaks=1:abort_on_error=1:strict_string_checks=1"
  export LSAN_OPTIONS="suppressions=$root/scripts/lsan.supp:print_suppressions=0"
  export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1"
  # Qt's own libraries are not built with the thread sanitizer: see tsan.supp.
  export TSAN_OPTIONS="halt_on_error=1:second_deadlock_stack=1:suppressions=$root/scripts/tsan.supp"
fi
label=()
if [ -n "${KT4_TEST_LABEL:-}" ]; then
  label=(-L "$KT4_TEST_LABEL")
fi
ctest --test-dir "$build_dir/${KT4_TEST_DIR:-}" --output-on-failure -j "${KT4_TEST_JOBS:-$((3 * $(nproc)))}" --timeout 300 \
  "${label[@]}"
