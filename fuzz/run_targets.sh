#!/usr/bin/env bash
# Runs every fuzz target of a build tree, as CI does: each target made by kt4_add_fuzz_target
# (fuzz/CMakeLists.txt) replays its seed corpus, then runs from a fixed seed for the inputs its options
# file gives (-runs), so that every run tries the same inputs. As many targets at once as there are
# cores; each target's output goes to <build>/fuzz/<name>/run.log and is shown when it fails. An input
# that fails a target is kept in <build>/fuzz/<name>/artifacts/.
#   bash fuzz/run_targets.sh BUILD_DIR [LIBFUZZER_OPTION...]
# Options given here come after the target's own and win, e.g. -runs=-1 -max_total_time=600 for a long
# run. New corpus entries go to a scratch folder that is removed afterwards: the seed corpus stays as
# the sources made it.
set -euo pipefail
if [ $# -lt 1 ]; then
  echo "usage: bash fuzz/run_targets.sh BUILD_DIR [LIBFUZZER_OPTION...]" >&2
  exit 64
fi
build_dir="$1"
shift
extra=("$@")

run_target() {
  local dir="$1" name options scratch status=0
  name="$(basename "$dir")"
  mapfile -t options <"$dir/options"
  scratch="$(mktemp -d)"
  rm -rf "$dir/artifacts"
  mkdir -p "$dir/artifacts"
  "$dir/kt4_fuzz_$name" "${options[@]}" -runs=0 "-artifact_prefix=$dir/artifacts/" "$dir/corpus" &&
    "$dir/kt4_fuzz_$name" "${options[@]}" -seed=1 "-artifact_prefix=$dir/artifacts/" "${extra[@]}" \
      "$scratch" "$dir/corpus" || status=$?
  rm -rf "$scratch"
  return "$status"
}

dirs=()
for options_file in "$build_dir"/fuzz/*/options; do
  [ -f "$options_file" ] || continue
  dir="$(dirname "$options_file")"
  dirs+=("$dir")
  while [ "$(jobs -pr | wc -l)" -ge "$(nproc)" ]; do
    wait -n || true
  done
  (
    status=0
    run_target "$dir" >"$dir/run.log" 2>&1 || status=$?
    echo "$status" >"$dir/run.status"
  ) &
done
wait
if [ ${#dirs[@]} -eq 0 ]; then
  echo "fuzz: no fuzz target in $build_dir/fuzz" >&2
  exit 1
fi

failed=0
for dir in "${dirs[@]}"; do
  name="kt4_fuzz_$(basename "$dir")"
  status="$(cat "$dir/run.status" 2>/dev/null || echo "?")"
  if [ "$status" = 0 ]; then
    echo "fuzz: $name: $(grep -E '^Done [0-9]+ runs' "$dir/run.log" | tail -n 1)"
  else
    failed=1
    tail -n 80 "$dir/run.log"
    echo "fuzz: $name FAILED (exit status $status); its input is in $dir/artifacts/" >&2
  fi
done
exit "$failed"
