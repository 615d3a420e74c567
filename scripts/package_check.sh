#!/usr/bin/env bash
# The Debian package's round trip, as CI runs it: builds the package (scripts/package.sh) and the Ansible
# collection's archive (ansible-galaxy collection build, beside the package), checks the package with
# lintian (no error; its warnings are printed), installs it with dpkg -i, validates the installed
# AppStream metainfo (appstreamcli validate --no-net: no warning) and desktop entry, runs kt4ctl
# --version and KT4Config (offscreen, for a second, then ended by its process id) from the installed
# paths, has ansible-doc find the installed collection where Ansible looks by default, and removes the
# package with dpkg -r. Any failed step fails the check, and a package it installed is removed again.
#
# Installing needs root. Without root the check fails, unless it is asked to skip:
#   KT4_SKIP_PACKAGE_CHECK=1   skip the check (exit status 0), saying so
#   KT4_BUILD_DIR              build directory (default: build)
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"

step() {
  echo "== package check: $*"
}
fail() {
  echo "package check: FAILED: $*" >&2
  exit 1
}

if [ "${KT4_SKIP_PACKAGE_CHECK:-}" = 1 ]; then
  echo "package check: SKIPPED, as KT4_SKIP_PACKAGE_CHECK=1 asks: the package was not built, installed or removed"
  exit 0
fi
if [ "$(id -u)" -ne 0 ]; then
  fail "installing the package (dpkg -i) needs root: run this as root, or set KT4_SKIP_PACKAGE_CHECK=1 to skip it"
fi

bash "$root/scripts/bootstrap.sh" package

# The check installs and removes kt4config: it must not take away an installation it did not make.
installed_files=(/usr/bin/KT4Config /usr/bin/kt4ctl /usr/bin/kt4sim /usr/share/applications/kt4config.desktop
  /usr/lib/udev/rules.d/60-kt4config.rules /usr/lib/firewalld/services/kt4config.xml
  /usr/share/man/man1/kt4ctl.1.gz /usr/share/man/man1/KT4Config.1.gz /usr/share/man/man1/kt4sim.1.gz
  /usr/share/bash-completion/completions/kt4ctl /usr/share/doc/kt4config/copyright
  /usr/share/doc/kt4config/changelog.gz)
collection=/usr/share/ansible/collections/ansible_collections/kt4/converters
collection_modules=(converter_info converter restart)
installed_files+=("$collection/galaxy.yml" "$collection/plugins/module_utils/kt4ctl.py")
for module in "${collection_modules[@]}"; do
  installed_files+=("$collection/plugins/modules/$module.py")
done
if dpkg-query -W -f='${Status}' kt4config 2>/dev/null | grep "install ok installed" >/dev/null; then
  fail "kt4config is installed on this machine already; remove it first (dpkg -r kt4config)"
fi
for file in "${installed_files[@]}"; do
  [ ! -e "$file" ] || fail "$file exists already (installed by hand?); remove it first"
done

version="$(sed -n 's/^project(KT4Config VERSION \([0-9.]*\).*/\1/p' "$root/CMakeLists.txt")"
[ -n "$version" ] || fail "no project version in CMakeLists.txt"
architecture="$(dpkg --print-architecture)"

installed=0
app_pid=""
runtime_dir=""
ansible_home=""
cleanup() {
  if [ -n "$app_pid" ]; then
    kill -KILL "$app_pid" 2>/dev/null || true
    wait "$app_pid" 2>/dev/null || true
  fi
  if [ -n "$runtime_dir" ]; then
    rm -rf "$runtime_dir"
  fi
  if [ -n "$ansible_home" ]; then
    rm -rf "$ansible_home"
  fi
  if [ "$installed" = 1 ]; then
    echo "package check: removing kt4config again after the failure" >&2
    dpkg -r kt4config >/dev/null 2>&1 || true
  fi
}
trap cleanup EXIT

step "building the package"
package="$(bash "$root/scripts/package.sh")" || fail "scripts/package.sh could not build the package"
[ -f "$package" ] || fail "scripts/package.sh made no package"
[ "$(basename "$package")" = "kt4config_${version}_${architecture}.deb" ] ||
  fail "the package is $(basename "$package"), not kt4config_${version}_${architecture}.deb"

step "the Ansible collection's archive"
# Ansible's own files of the build (its temporary folder) stay out of root's home.
ansible_home="$(mktemp -d)"
ANSIBLE_HOME="$ansible_home" ANSIBLE_LOCAL_TEMP="$ansible_home/tmp" ansible-galaxy collection build --force \
  --output-path "$(dirname "$package")" "$root/ansible/ansible_collections/kt4/converters" ||
  fail "ansible-galaxy collection build could not build the collection"
# The collection's version is the project's with a patch number (1.0 is 1.0.0).
collection_version="$version"
[[ "$version" == *.*.* ]] || collection_version="$version.0"
archive="$(dirname "$package")/kt4-converters-$collection_version.tar.gz"
[ -f "$archive" ] || fail "ansible-galaxy collection build made no $archive"
tar -xzOf "$archive" MANIFEST.json | grep "\"version\": \"$collection_version\"" >/dev/null ||
  fail "the collection's archive is not of version $collection_version"
echo "$archive"

step "its dependencies and files ($package)"
depends="$(dpkg-deb -f "$package" Depends)"
echo "Depends: $depends"
suggests="$(dpkg-deb -f "$package" Suggests)"
echo "Suggests: $suggests"
case ", $suggests," in
  *", ansible-core,"* | *", ansible-core "*) ;;
  *) fail "Suggests does not name ansible-core" ;;
esac
# Found by dpkg-shlibdeps in the programs' shared libraries; and Qt's own texts in the user's language.
for library in libc6 libstdc++6 libqt6widgets6 libqt6gui6 libserialport0 libudev1 qt6-translations-l10n; do
  case ", $depends," in
    *", $library "* | *", $library,"*) ;;
    *) fail "Depends does not name $library" ;;
  esac
done
contents="$(dpkg-deb -c "$package")"
for file in "${installed_files[@]}" /usr/share/icons/hicolor/16x16/apps/kt4config.png \
  /usr/share/icons/hicolor/256x256/apps/kt4config.png; do
  grep -q " \.$file\$" <<<"$contents" || fail "the package holds no $file"
done
dpkg-deb -I "$package" postinst >/dev/null || fail "the package has no postinst (udev rules reload)"
metainfo="$(sed -n 's|.* \./\(usr/share/metainfo/[^/]*\.metainfo\.xml\)$|/\1|p' <<<"$contents")"
[ -n "$metainfo" ] || fail "the package holds no AppStream metainfo in /usr/share/metainfo"
installed_files+=("$metainfo")

step "lintian (no error; warnings are shown)"
lintian --fail-on error --tag-display-limit 0 "$package" || fail "lintian finds errors in the package"

step "dpkg -i"
installed=1
dpkg -i "$package" || fail "dpkg -i did not install the package"
for file in "${installed_files[@]}"; do
  [ -f "$file" ] || fail "dpkg -i installed no $file"
done

step "kt4ctl --version, KT4Config --version"
got="$(/usr/bin/kt4ctl --version)" || fail "/usr/bin/kt4ctl --version failed"
[ "$got" = "kt4ctl $version" ] || fail "kt4ctl --version printed \"$got\", not \"kt4ctl $version\""
got="$(/usr/bin/KT4Config --version)" || fail "/usr/bin/KT4Config --version failed"
[ "$got" = "KT4Config $version" ] || fail "KT4Config --version printed \"$got\", not \"KT4Config $version\""
/usr/bin/kt4sim --help >/dev/null || fail "/usr/bin/kt4sim --help failed"
desktop-file-validate /usr/share/applications/kt4config.desktop || fail "the installed desktop entry is not valid"
appstreamcli validate --no-net "$metainfo" || fail "appstreamcli validate finds problems in $metainfo"

step "the installed Ansible collection, where Ansible looks by default"
for module in "${collection_modules[@]}"; do
  shown="$(env -u ANSIBLE_COLLECTIONS_PATH -u ANSIBLE_CONFIG ANSIBLE_HOME="$ansible_home" \
    ANSIBLE_LOCAL_TEMP="$ansible_home/tmp" ansible-doc "kt4.converters.$module" 2>&1)" ||
    fail "ansible-doc does not find the installed kt4.converters.$module: $shown"
  grep -q "($collection/plugins/modules/$module.py)" <<<"$shown" ||
    fail "ansible-doc shows kt4.converters.$module from elsewhere than $collection: $(head -n 1 <<<"$shown")"
done

step "KT4Config, offscreen, for a second"
runtime_dir="$(mktemp -d)"
chmod 700 "$runtime_dir"
# The window searches as soon as it opens: on loopback only, never on this machine's networks.
QT_QPA_PLATFORM=offscreen XDG_RUNTIME_DIR="$runtime_dir" KT4_ADDP_INTERFACES=127.0.0.1 KT4_SERIAL_ADAPTERS= \
  /usr/bin/KT4Config >"$runtime_dir/output" 2>&1 &
app_pid=$!
sleep 1
if ! kill -0 "$app_pid" 2>/dev/null; then
  status=0
  wait "$app_pid" || status=$?
  app_pid=""
  fail "KT4Config ended within its first second (exit status $status): $(cat "$runtime_dir/output")"
fi
kill -TERM "$app_pid"
for _ in $(seq 100); do
  kill -0 "$app_pid" 2>/dev/null || break
  sleep 0.1
done
if kill -0 "$app_pid" 2>/dev/null; then
  fail "KT4Config did not end within 10 s of SIGTERM"
fi
status=0
wait "$app_pid" || status=$?
app_pid=""
# 143: ended by the SIGTERM it was sent (the window has no handler of its own); anything else is a crash.
[ "$status" -eq 143 ] || [ "$status" -eq 0 ] ||
  fail "KT4Config ended with exit status $status on SIGTERM: $(cat "$runtime_dir/output")"

step "dpkg -r"
dpkg -r kt4config || fail "dpkg -r did not remove the package"
installed=0
for file in "${installed_files[@]}"; do
  [ ! -e "$file" ] || fail "$file is still there after dpkg -r"
done
# dpkg -r keeps the package's record (state "rc"); the purge leaves the machine as the check found it.
dpkg --purge kt4config >/dev/null || fail "dpkg --purge did not forget the package"
echo "package check: ok ($(basename "$package") built, installed, run and removed)"
