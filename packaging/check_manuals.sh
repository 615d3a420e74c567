#!/usr/bin/env bash
# The manual pages against the programs' own help: every command and option that `kt4ctl --help`,
# `kt4ctl COMMAND --help`, `kt4sim --help` and `KT4Config --help` name is in the manual page, under the command's own
# heading (.SS COMMAND, .SS "usb SUBCOMMAND"), and the manual page names no option or command that the
# help does not. Only the fixed ASCII words are compared, never sentences, which may be translated. The
# interface version that kt4ctl's page declares is the one `kt4ctl --version --json` prints. And the pages
# render without a warning from man.
#   check_manuals.sh KT4CTL KT4SIM MAN_DIR [KT4CONFIG]
set -euo pipefail
kt4ctl="$1"
kt4sim="$2"
man_dir="$3"
kt4config="${4:-}"
problems=0
problem() {
  echo "manual pages: $*" >&2
  problems=$((problems + 1))
}

# The help as the English catalog gives it, whatever this machine's locale: the check reads its
# headings and placeholders, which a translation may change.
english() {
  env -u LANGUAGE LC_ALL=en_US.UTF-8 "$@"
}
# The options a text names, one per line, sorted.
options_in() {
  grep -oE -- '(^|[^A-Za-z0-9-])--[a-z][a-z0-9-]*' | sed 's/^[^-]*//' | sort -u || true
}
# The manual page's source with the escapes that hide a word removed (\- for -, font changes, \(dq).
plain_source() {
  sed -e 's/\\-/-/g' -e 's/\\f[BIRP]//g' -e 's/\\(em/-/g' -e 's/\\(dq/"/g' "$1"
}
# The lines of the page's source, each after the heading it stands under: "top" outside any .SS, else
# the .SS heading's words ("search", "usb list").
sections_of() {
  plain_source "$1" | awk '
    /^\.SH/ { section = "top"; next }
    /^\.SS/ { line = $0; sub(/^\.SS[ \t]+/, "", line); gsub(/"/, "", line); section = line; next }
    /^\.\\"/ { next }
    { print (section == "" ? "top" : section) "\t" $0 }'
}
# The options the page names under the headings whose first word is $2 (all of them for "*").
man_options() {
  sections_of "$1" | awk -F '\t' -v want="$2" '{ split($1, words, " "); if (want == "*" || words[1] == want) print $2 }' |
    options_in
}
# Compares two sorted lists; names what is in one and not the other.
compare() {
  local what="$1" help_list="$2" man_list="$3" missing extra
  missing="$(comm -23 <(echo "$help_list") <(echo "$man_list") | grep . || true)"
  extra="$(comm -13 <(echo "$help_list") <(echo "$man_list") | grep . || true)"
  [ -z "$missing" ] || problem "$what: in --help, not in the manual page: ${missing//$'\n'/ }"
  [ -z "$extra" ] || problem "$what: in the manual page, not in --help: ${extra//$'\n'/ }"
}
check_renders() {
  local warnings
  # In a locale every machine has, so that man's own complaints about an ungenerated one stay out.
  warnings="$(LC_ALL=C.UTF-8 MANWIDTH=80 man --warnings -l "$1" 2>&1 >/dev/null)" || problem "man cannot render $1"
  [ -z "$warnings" ] || problem "man warns about $1: $warnings"
}

page="$man_dir/kt4ctl.1"
[ -f "$page" ] || { echo "manual pages: no $page" >&2; exit 1; }
check_renders "$page"
top_help="$(english "$kt4ctl" --help)"
# The commands: the words that start the lines of the help's list of commands (indented by two).
commands="$(awk '/^  [a-z]/ { print $1 }' <<<"$top_help" | sort -u)"
[ -n "$commands" ] || problem "kt4ctl --help lists no commands"
headings="$(sections_of "$page" | cut -f 1 | awk '$1 != "top" { print $1 }' | sort -u)"
compare "commands" "$commands" "$headings"
usb_help="$(english "$kt4ctl" usb --help)"
subcommands="$(grep -oE 'kt4ctl usb [a-z]+' <<<"$usb_help" | awk '{ print $3 }' | sort -u)"
[ -n "$subcommands" ] || problem "kt4ctl usb --help names no subcommands"
usb_headings="$(sections_of "$page" | cut -f 1 | awk '$1 == "usb" && $2 ~ /^[a-z]+$/ { print $2 }' | sort -u)"
compare "usb subcommands" "$subcommands" "$usb_headings"

# Each command's options under its own headings; the tool's own options anywhere outside them.
all_help_options="$(options_in <<<"$top_help")"
for command in $commands; do
  help_text="$(english "$kt4ctl" "$command" --help)"
  all_help_options="$(printf '%s\n%s\n' "$all_help_options" "$(options_in <<<"$help_text")" | sort -u)"
  compare "kt4ctl $command" "$(options_in <<<"$help_text")" "$(man_options "$page" "$command")"
done
# The tool's own options are the lines of the help that start with one.
for option in $(grep -E '^  --[a-z]' <<<"$top_help" | options_in); do
  man_options "$page" top | grep -x -- "$option" >/dev/null || problem "kt4ctl: $option is not among the page's own options"
done
compare "kt4ctl, all options" "$all_help_options" "$(man_options "$page" "*")"
# The interface version that the page declares is the one kt4ctl prints for programs.
version_json="$("$kt4ctl" --version --json)"
interface="$(sed -n 's/.*"interface":\([0-9]*\)}$/\1/p' <<<"$version_json")"
[ -n "$interface" ] || problem "kt4ctl --version --json names no interface version: $version_json"
plain_source "$page" | grep "this is interface version $interface\.$" >/dev/null ||
  problem "the page does not say \"this is interface version $interface.\" ($version_json)"
plain_source "$page" | grep -F "\"interface\":$interface}" >/dev/null ||
  problem "the page's example of --version --json does not show interface $interface"

page="$man_dir/kt4sim.1"
[ -f "$page" ] || { echo "manual pages: no $page" >&2; exit 1; }
check_renders "$page"
compare "kt4sim" "$(english "$kt4sim" --help | options_in)" "$(man_options "$page" "*")"

if [ -n "$kt4config" ]; then
  page="$man_dir/KT4Config.1"
  [ -f "$page" ] || { echo "manual pages: no $page" >&2; exit 1; }
  check_renders "$page"
  help_text="$(QT_QPA_PLATFORM=offscreen english "$kt4config" --help)"
  compare "KT4Config" "$(options_in <<<"$help_text")" "$(man_options "$page" "*")"
fi

if [ "$problems" -ne 0 ]; then
  echo "manual pages: FAILED ($problems problems)" >&2
  exit 1
fi
echo "manual pages: ok"
