#!/usr/bin/env bash
# Every text the code marks for translation (kt4::Tr, kt4::TrMark, kt4::TrFill, and the counted texts of
# kt4::TrPlural and kt4::TrFillPlural) has an entry in every catalog, with a translation; a counted text
# is a plural entry there with the same msgid_plural and every form of the language filled; and every
# catalog compiles with its format directives matching its texts' and its plural forms as its header says.
# The texts of the dialog templates and the string table are checked by the resource tests.
#   check_catalogs.sh <source dir> <scratch dir>
set -euo pipefail
src="$1"
scratch="$2"
mkdir -p "$scratch"
cd "$src"
mapfile -t sources < <(find app netdlg usbdlg usb cli platform addp res -name '*.cpp' -o -name '*.h' | sort)
xgettext --from-code=UTF-8 --language=C++ --keyword=Tr --keyword=TrMark --keyword=TrFill \
  --keyword=TrPlural:1,2 --keyword=TrFillPlural:1,2 \
  -o "$scratch/marked.pot" "${sources[@]}"

# The plural entries of a .po or .pot file, one per line: msgid, msgid_plural, the number of forms and
# how many of them are empty, separated by tabs (the texts as the file escapes them, lines joined).
plural_entries() {
  awk '
    function flush() {
      if (plural != "") printf "%s\t%s\t%d\t%d\n", id, plural, forms, empty
      id = ""; plural = ""; forms = 0; empty = 0; field = ""
    }
    function text(line) { sub(/^[^"]*"/, "", line); sub(/"[ \t]*$/, "", line); return line }
    /^msgid /        { flush(); field = "id"; id = text($0); next }
    /^msgid_plural / { field = "plural"; plural = text($0); next }
    /^msgstr\[/      { if (field == "form" && value == "") empty++; field = "form"; forms++; value = text($0); next }
    /^msgstr /       { field = "str"; next }
    /^"/             { if (field == "id") id = id text($0); else if (field == "plural") plural = plural text($0);
                       else if (field == "form") value = value text($0); next }
    /^#/             { if (field == "form" && value == "") empty++; field = ""; value = "x"; next }
    /^[ \t]*$/       { if (field == "form" && value == "") empty++; field = ""; value = "x"; next }
    END              { if (field == "form" && value == "") empty++; flush() }
  ' "$1"
}

status=0
plural_entries "$scratch/marked.pot" | cut -f1,2 | sort >"$scratch/marked.plurals"
for po in po/*.po; do
  msgfmt --check -o /dev/null "$po" || status=1
  # Reports each marked text that the catalog lacks or leaves untranslated. The catalog's other entries
  # (the resources' texts, which carry no mark) are no fault.
  if ! msgcmp "$po" "$scratch/marked.pot" 2>"$scratch/msgcmp.log"; then
    status=1
  fi
  grep -v 'warning: this message is not used' "$scratch/msgcmp.log" >&2 || true
  # msgcmp counts a plural entry with its first form as translated: each form is checked here.
  plural_entries "$po" >"$scratch/catalog.plurals"
  while IFS=$'\t' read -r id plural; do
    # The texts reach awk through the environment: -v would turn their escapes into the characters.
    if ! ID="$id" PLURAL="$plural" awk -F'\t' \
      '$1 == ENVIRON["ID"] && $2 == ENVIRON["PLURAL"] && $3 > 0 && $4 == 0 { found = 1 } END { exit !found }' \
      "$scratch/catalog.plurals"; then
      echo "$po: the counted text \"$id\" / \"$plural\" lacks its plural entry or one of its forms" >&2
      status=1
    fi
  done <"$scratch/marked.plurals"
done
exit $status
