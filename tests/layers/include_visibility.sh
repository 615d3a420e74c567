#!/usr/bin/env bash
# Compiles a file that holds one include with a target's include path, as the target's own sources
# compile: "seen" passes when it compiles, "hidden" only when the compiler cannot find the header (any
# other error fails, so that a broken command cannot pass for a refused include).
#   include_visibility.sh COMPILER seen|hidden HEADER [-IDIR...]
set -euo pipefail
compiler="$1" expect="$2" header="$3"
shift 3
dir="$(mktemp -d)"
trap 'rm -rf "$dir"' EXIT
printf '#include "%s"\n' "$header" >"$dir/planted.cpp"
status=0
"$compiler" -std=c++20 -fsyntax-only "$@" "$dir/planted.cpp" >"$dir/output" 2>&1 || status=$?
case "$expect" in
  seen)
    if [ "$status" -ne 0 ]; then
      cat "$dir/output"
      echo "include_visibility: \"$header\" should compile with this include path, and does not" >&2
      exit 1
    fi
    ;;
  hidden)
    # GCC: "fatal error: a/b.h: No such file or directory"; clang: "fatal error: 'a/b.h' file not found".
    if [ "$status" -eq 0 ] || ! grep -qE "$header'?(: No such file or directory| file not found)" "$dir/output"; then
      cat "$dir/output"
      echo "include_visibility: \"$header\" should not be found with this include path" >&2
      exit 1
    fi
    ;;
  *)
    echo "usage: include_visibility.sh COMPILER seen|hidden HEADER [-IDIR...]" >&2
    exit 64
    ;;
esac
