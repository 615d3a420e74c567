#!/usr/bin/env bash
# Every text the code marks for translation (kt4::Tr, kt4::TrMark, kt4ctl's TrFill) has an entry in every
# catalog, with a translation; and every catalog compiles with its format directives matching its texts'.
# The texts of the dialog templates and the string table are checked by the resource tests.
#   check_catalogs.sh <source dir> <scratch dir>
set -euo pipefail
src="$1"
scratch="$2"
mkdir -p "$scratch"
cd "$src"
mapfile -t sources < <(find app netdlg usbdlg usb cli platform addp -name '*.cpp' -o -name '*.h' | sort)
xgettext --from-code=UTF-8 --language=C++ --keyword=Tr --keyword=TrMark --keyword=TrFill -o "$scratch/marked.pot" "${sources[@]}"
status=0
for po in po/*.po; do
  msgfmt --check -o /dev/null "$po" || status=1
  # Reports each marked text that the catalog lacks or leaves untranslated. The catalog's other entries
  # (the resources' texts, which carry no mark) are no fault.
  if ! msgcmp "$po" "$scratch/marked.pot" 2>"$scratch/msgcmp.log"; then
    status=1
  fi
  grep -v 'warning: this message is not used' "$scratch/msgcmp.log" >&2 || true
done
exit $status
