#!/usr/bin/env bash
# KT4Config --version and --help answer without a display: the toolkit, which would need one, never
# starts for them. The check first makes sure that a plain start really finds no display here.
#   command_line_test.sh KT4CONFIG VERSION
set -euo pipefail
program="$1"
version="$2"
fail() {
  echo "KT4Config command line: FAILED: $*" >&2
  exit 1
}
no_display=(env -u DISPLAY -u WAYLAND_DISPLAY QT_QPA_PLATFORM=xcb)
scratch="$(mktemp -d)"
trap 'rm -rf "$scratch"' EXIT

# The toolkit aborts; in a subshell of its own, whose report of the abort is not wanted.
if ("${no_display[@]}" "$program" >"$scratch/out" 2>"$scratch/err" </dev/null; exit $?) 2>/dev/null; then
  fail "KT4Config started without a display, so this check proves nothing"
fi

status=0
"${no_display[@]}" "$program" --version >"$scratch/out" 2>"$scratch/err" || status=$?
[ "$status" -eq 0 ] || fail "--version ended with status $status: $(cat "$scratch/err")"
[ "$(cat "$scratch/out")" = "KT4Config $version" ] || fail "--version printed \"$(cat "$scratch/out")\""
[ ! -s "$scratch/err" ] || fail "--version wrote to standard error: $(cat "$scratch/err")"

# The help in the locale's language (the C locale means the program's own Polish), its options as typed.
for case in "C:Użycie: KT4Config " "pl_PL.UTF-8:Użycie: KT4Config " "en_US.UTF-8:Usage: KT4Config "; do
  lang="${case%%:*}"
  usage="${case#*:}"
  for option in --help -h; do
    status=0
    env -u LANGUAGE -u LC_ALL -u LC_MESSAGES LANG="$lang" "${no_display[@]}" "$program" "$option" \
      >"$scratch/out" 2>"$scratch/err" || status=$?
    [ "$status" -eq 0 ] || fail "$option ended with status $status: $(cat "$scratch/err")"
    head -n 1 "$scratch/out" | grep "^$usage" >/dev/null || fail "$option under LANG=$lang printed no \"$usage\" line"
    grep -q -- '--version' "$scratch/out" || fail "$option does not name --version"
  done
done
echo "KT4Config command line: ok"
