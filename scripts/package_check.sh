#!/usr/bin/env bash
# The Debian package's round trip, as CI runs it: builds the package (scripts/package.sh), checks it
# with lintian (no error; its warnings are printed), installs it with dpkg -i, validates the installed
# AppStream metainfo (appstreamcli validate --no-net: no warning) and desktop entry, runs kt4ctl
# --version and KT4Config (offscreen, for a second, then ended by its process id) from the installed
# paths, and removes it with dpkg -r. Any failed step fails the check, and a package it installed is
# removed again.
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
if dpkg-query -W -f='${Status}' kt4config 2>/dev/null | grep -q "install ok installed"; then
  fail "kt4config is installed on this machine already; remove it first (dpkg -r kt4config)"
fi
for file in "${installed_files[@]}"; do
  [ ! -e "$file" ] || fail "$file exists already (installed by hand?); remove it first"
done

version="$(sed -n 's/^project(KT4Config VERSION \([0-9.]*\).*/\1/p' "$root/CMakeLists.txt")"
[ -n "$version" ] || fail "no project version in CMakeLists.txt"
architecture="$(dpkg --print-architecture)"

step "building the package"
package="$(bash "$root/scripts/package.sh")" || fail "scripts/package.sh could not build the package"
[ -f "$package" ] || fail "scripts/package.sh made no package"
[ "$(basename "$package")" = "kt4config_${version}_${architecture}.deb" ] ||
  fail "the package is $(basename "$package"), not kt4config_${version}_${architecture}.deb"

step "its dependencies and files ($package)"
depends="$(dpkg-deb -f "$package" Depends)"
echo "Depends: $depends"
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

installed=0
app_pid=""
runtime_dir=""
cleanup() {
  if [ -n "$app_pid" ]; then
    kill -KILL "$app_pid" 2>/dev/null || true
    wait "$app_pid" 2>/dev/null || true
  fi
  if [ -n "$runtime_dir" ]; then
    rm -rf "$runtime_dir"
  fi
  if [ "$installed" = 1 ]; then
    echo "package check: removing kt4config again after the failure" >&2
    dpkg -r kt4config >/dev/null 2>&1 || true
  fi
}
trap cleanup EXIT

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
