#!/usr/bin/env bash
# Installs a build into a scratch folder, as the Debian package does (prefix /usr), and checks what
# lands where: the programs and their --version, the message catalogs, the udev rule, the firewalld
# service, the manual pages, kt4ctl's bash completion, the Ansible collection, the Debian changelog and
# copyright, and with the window the desktop entry (desktop-file-validate), the AppStream metainfo of
# this version and the icon theme's images.
#   check_install.sh BUILD_DIR WITH_QT VERSION APPSTREAM_ID
set -euo pipefail
build_dir="$1"
case "${2^^}" in ON | TRUE | YES | 1) with_qt=1 ;; *) with_qt=0 ;; esac
version="$3"
appstream_id="$4"
source_dir="$(cd "$(dirname "$0")" && pwd)"

fail() {
  echo "install layout: FAILED: $*" >&2
  exit 1
}
for tool in desktop-file-validate xmllint file; do
  command -v "$tool" >/dev/null 2>&1 || fail "$tool is missing (scripts/bootstrap.sh installs it)"
done

stage="$(mktemp -d)"
trap 'rm -rf "$stage"' EXIT
DESTDIR="$stage" cmake --install "$build_dir" --prefix /usr >/dev/null
root="$stage/usr"

collection=share/ansible/collections/ansible_collections/kt4/converters
expected=(bin/kt4ctl bin/kt4sim lib/udev/rules.d/60-kt4config.rules lib/firewalld/services/kt4config.xml
  share/man/man1/kt4ctl.1.gz share/man/man1/kt4sim.1.gz share/bash-completion/completions/kt4ctl
  share/doc/kt4config/copyright share/doc/kt4config/changelog.gz
  "$collection/galaxy.yml" "$collection/README.md" "$collection/meta/runtime.yml"
  "$collection/plugins/module_utils/kt4ctl.py" "$collection/plugins/doc_fragments/kt4ctl.py"
  "$collection/plugins/modules/converter_info.py" "$collection/plugins/modules/converter.py"
  "$collection/plugins/modules/restart.py")
sizes=(16 24 32 48 64 128 256)
if [ "$with_qt" = 1 ]; then
  expected+=(bin/KT4Config share/applications/kt4config.desktop share/man/man1/KT4Config.1.gz
    "share/metainfo/$appstream_id.metainfo.xml")
  for size in "${sizes[@]}"; do
    expected+=("share/icons/hicolor/${size}x${size}/apps/kt4config.png")
  done
fi
for file in "${expected[@]}"; do
  [ -f "$root/$file" ] || fail "cmake --install put no $file"
done

# The collection as it is in the source tree, without the byte code that running it there leaves.
if find "$root/$collection" -name '__pycache__' -o -name '*.pyc' | grep . >/dev/null; then
  fail "cmake --install put Python byte code into $collection"
fi

check_version() {
  local got
  got="$("$root/bin/$1" --version)" || fail "$1 --version failed"
  [ "$got" = "$1 $version" ] || fail "$1 --version printed \"$got\", not \"$1 $version\""
}
check_version kt4ctl
cmp -s "$source_dir/udev/60-kt4config.rules" "$root/lib/udev/rules.d/60-kt4config.rules" ||
  fail "the installed udev rule differs from packaging/udev/60-kt4config.rules"

for page in "$root"/share/man/man1/*.1.gz; do
  file -b "$page" | grep '^gzip compressed data, max compression' >/dev/null || fail "$page is not compressed by gzip -9"
done
zcat "$root/share/doc/kt4config/changelog.gz" | sed -n 1p | grep "^kt4config ($version) " >/dev/null ||
  fail "the changelog's latest entry is not of version $version"

# The message catalogs, found by the installed program from its own location.
for language in en pl; do
  [ -f "$root/share/locale/$language/LC_MESSAGES/kt4config.mo" ] ||
    fail "cmake --install put no share/locale/$language/LC_MESSAGES/kt4config.mo"
done
english="$(LANG=en_US.UTF-8 LANGUAGE= LC_ALL= LC_MESSAGES= "$root/bin/kt4ctl" no-such-command 2>&1 || true)"
[[ "$english" == *"unknown command"* ]] || fail "the installed kt4ctl does not speak English: $english"
polish="$(LANG=C LANGUAGE= LC_ALL= LC_MESSAGES= "$root/bin/kt4ctl" no-such-command 2>&1 || true)"
[[ "$polish" == *"nieznane polecenie"* ]] || fail "the installed kt4ctl does not speak Polish under C: $polish"

service="$root/lib/firewalld/services/kt4config.xml"
xmllint --noout "$service" || fail "kt4config.xml is not well-formed XML"
grep -Eq '<source-port protocol="udp" port="2362"/>' "$service" ||
  fail "kt4config.xml does not let UDP from source port 2362 in"

if [ "$with_qt" = 1 ]; then
  check_version KT4Config
  desktop="$root/share/applications/kt4config.desktop"
  desktop-file-validate "$desktop" || fail "desktop-file-validate refuses kt4config.desktop"
  grep -qx 'Exec=KT4Config' "$desktop" || fail "the desktop entry does not start KT4Config"
  grep -qx 'Icon=kt4config' "$desktop" || fail "the desktop entry does not name the kt4config icon"
  # X desktops match a window to its entry by its class (Wayland by the app id, the entry's own name).
  grep -qx 'StartupWMClass=KT4Config' "$desktop" || fail "the desktop entry does not name the windows' class"
  grep -qx 'Categories=Network;Utility;' "$desktop" || fail "the desktop entry is not in Network and Utility"
  grep -q '^Name\[pl\]=\|^GenericName\[pl\]=' "$desktop" || fail "the desktop entry has no Polish name"
  metainfo="$root/share/metainfo/$appstream_id.metainfo.xml"
  xmllint --noout "$metainfo" || fail "the metainfo is not well-formed XML"
  grep -q "<release version=\"$version\" " "$metainfo" || fail "the metainfo names no release $version"
  for size in "${sizes[@]}"; do
    png="$root/share/icons/hicolor/${size}x${size}/apps/kt4config.png"
    file -b "$png" | grep "^PNG image data, $size x $size," >/dev/null || fail "$png is not a $size-pixel PNG"
  done
fi
echo "install layout: ok (${#expected[@]} files)"
