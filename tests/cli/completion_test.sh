#!/usr/bin/env bash
# kt4ctl's bash completion: the candidates it offers for command lines, with the MAC cache, the adapter
# list and files set up in a scratch folder, and each command's options against its --help.
#   completion_test.sh KT4CTL COMPLETION_SCRIPT
set -uo pipefail
kt4ctl="$(cd "$(dirname "$1")" && pwd)/$(basename "$1")"
script="$(cd "$(dirname "$2")" && pwd)/$(basename "$2")"
scratch="$(mktemp -d)"
trap 'rm -rf "$scratch"' EXIT
# `kt4ctl usb list --paths`, as the completion runs it, is the one under test.
mkdir "$scratch/bin"
ln -s "$kt4ctl" "$scratch/bin/kt4ctl"
export PATH="$scratch/bin:$PATH"
# shellcheck source=/dev/null
source "$script"
failures=0

# The candidates for a command line with the cursor at its end, one per line, sorted. The words are
# split as bash splits them, at blanks and at every ':'.
candidates() {
  COMP_LINE="$1"
  COMP_POINT=${#COMP_LINE}
  read -ra COMP_WORDS <<<"${COMP_LINE//:/ : }"
  [[ $COMP_LINE == *[[:space:]] ]] && COMP_WORDS+=("")
  COMP_CWORD=$((${#COMP_WORDS[@]} - 1))
  COMPREPLY=()
  _kt4ctl
  ((${#COMPREPLY[@]} == 0)) || printf '%s\n' "${COMPREPLY[@]}" | LC_ALL=C sort
}
# expect LINE CANDIDATE...: exactly these candidates (none when only LINE is given).
expect() {
  local line="$1" got want
  shift
  got="$(candidates "$line" | tr '\n' ' ')"
  want="$( ((${#@} == 0)) || printf '%s\n' "$@" | LC_ALL=C sort | tr '\n' ' ')"
  if [ "$got" != "$want" ]; then
    echo "completion of \"$line\": got [${got% }], want [${want% }]" >&2
    failures=$((failures + 1))
  fi
}

# Commands, subcommands, options and their fixed values.
expect "kt4ctl " apply history info reboot search set undo usb --help --version
expect "kt4ctl se" search set
expect "kt4ctl --v" --version
expect "kt4ctl usb " list show set info save load undo --help
expect "kt4ctl usb s" show set save
expect "kt4ctl undo 00:40:9d:00:00:01 --" --id --yes --force --interface --password-file --no-journal --help
expect "kt4ctl search --" --interface --wait --expect --json --csv --help
expect "kt4ctl search --wait " # seconds
expect "kt4ctl apply --wait " # seconds
expect "kt4ctl set --d" --dhcp
expect "kt4ctl usb set --e" --ethernet-speed
expect "kt4ctl usb set --ethernet-speed " auto 10 100
expect "kt4ctl usb set --dhcp " on off
expect "kt4ctl usb set --profile t" tcp_sockets tunneling
expect "kt4ctl usb show --format 8N" 8N1 8N2
expect "kt4ctl usb show --speed 1152" 115200
expect "kt4ctl usb info --user root " device ethernet network uptime permissions
expect "kt4ctl usb list --" --json --csv --help
expect "kt4ctl usb save --p" --port --password-file

# MAC addresses from the last search's cache, also past the ':' that split them into words.
export HOME="$scratch/home" XDG_CACHE_HOME="$scratch/cache"
mkdir -p "$XDG_CACHE_HOME/kt4ctl"
printf '%s\n' 00:40:9d:00:00:01 00:40:9d:00:00:02 00:40:9d:3a:00:01 >"$XDG_CACHE_HOME/kt4ctl/macs"
expect "kt4ctl info " 00:40:9d:00:00:01 00:40:9d:00:00:02 00:40:9d:3a:00:01
expect "kt4ctl info 00:40:9d:00:00:01 00:40:9d:3" 3a:00:01
expect "kt4ctl set 00:40:9d:00:" 00:01 00:02
expect "kt4ctl set 00:40:9D:00:00:0" 01 02
expect "kt4ctl reboot --wait 00:40:9d:3a:00:0" 01
expect "kt4ctl reboot --json 00:40:" 9d:00:00:01 9d:00:00:02 9d:3a:00:01
expect "kt4ctl search " # takes no MAC
# An empty XDG_CACHE_HOME counts as unset: ~/.cache.
mkdir -p "$HOME/.cache/kt4ctl"
echo 00:40:9d:77:00:01 >"$HOME/.cache/kt4ctl/macs"
XDG_CACHE_HOME="" expect "kt4ctl info " 00:40:9d:77:00:01
rm -rf "$XDG_CACHE_HOME" "$HOME"
expect "kt4ctl info " # no search yet

# Adapters for --port, from kt4ctl itself; only the converters' cables (0403:6009).
export KT4_SERIAL_ADAPTERS="/dev/pts/91|KT4 USB (kt4sim)|0403:6009;/dev/ttyUSB9|Other FTDI|0403:6001;/dev/pts/92|KT4 USB|0403:6009"
expect "kt4ctl usb show --port " /dev/pts/91 /dev/pts/92
expect "kt4ctl usb load x.txt --port /dev/pts/92 --port /dev/pts/9" /dev/pts/91 /dev/pts/92
export KT4_SERIAL_ADAPTERS=
expect "kt4ctl usb show --port " # none plugged in

# Files: CSV lists and folders for apply and reboot --file, any file for usb load and --password-file.
mkdir "$scratch/files" "$scratch/files/site"
touch "$scratch/files/a.csv" "$scratch/files/B.CSV" "$scratch/files/notes.txt"
cd "$scratch/files" || exit 1
expect "kt4ctl apply " B.CSV a.csv site
expect "kt4ctl reboot --file " B.CSV a.csv site
expect "kt4ctl usb load " B.CSV a.csv notes.txt site
expect "kt4ctl usb load n" notes.txt
expect "kt4ctl set 00:40:9d:00:00:01 --dhcp --password-file n" notes.txt
cd / || exit 1

# Each command's options are those its --help names (and --help). The help as the English catalog gives
# it, whatever this machine's locale: its headings and placeholders are read.
english() {
  env -u LANGUAGE LC_ALL=en_US.UTF-8 "$@"
}
options_in() {
  grep -oE -- '(^|[^A-Za-z0-9-])--[a-z][a-z0-9-]*' | sed 's/^[^-]*//' | LC_ALL=C sort -u
}
compare_options() {
  local line="$1" help_options="$2" got
  got="$(candidates "$line --" | grep -vx -- --help | LC_ALL=C sort -u)"
  if [ "$got" != "$help_options" ]; then
    echo "completion of \"$line --\": got [${got//$'\n'/ }], --help names [${help_options//$'\n'/ }]" >&2
    failures=$((failures + 1))
  fi
}
for command in search info set reboot apply history undo; do
  compare_options "kt4ctl $command" "$(english "$kt4ctl" "$command" --help | options_in)"
done
usb_help="$(english "$kt4ctl" usb --help)"
connection_options="$(awk '/^CONNECTION:/ { on = 1; next } on && /^$/ { exit } on && /^  --/' <<<"$usb_help" | options_in)"
for subcommand in list show set info save load undo; do
  # The subcommand's usage lines (with their continuations), and the connection's options when it takes one.
  usage="$(awk -v name="$subcommand" '
    /^$/ { exit }
    /kt4ctl usb [a-z]+/ { on = ($0 ~ ("kt4ctl usb " name "( |$)")) }
    on' <<<"$usb_help")"
  expected="$(options_in <<<"$usage")"
  if grep -q CONNECTION <<<"$usage"; then
    expected="$(printf '%s\n%s\n' "$expected" "$connection_options" | grep . | LC_ALL=C sort -u)"
  fi
  compare_options "kt4ctl usb $subcommand" "$expected"
done

if [ "$failures" -ne 0 ]; then
  echo "completion: FAILED ($failures)" >&2
  exit 1
fi
echo "completion: ok"
