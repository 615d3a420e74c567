#!/usr/bin/env bash
# Builds the Debian package kt4config_<version>_<architecture>.deb: installs what is missing, builds
# (scripts/build.sh, same variables), and has cpack package what `cmake --install` installs, under /usr.
#   KT4_BUILD_DIR     build directory (default: build); an up-to-date build is only packaged
#   KT4_PACKAGE_DIR   where the package goes (default: the build directory)
# The package's path is the only line on standard output.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
if [ -n "${KT4_SANITIZE:-}" ]; then
  echo "package: a sanitizer build is for tests, not for installing; unset KT4_SANITIZE" >&2
  exit 1
fi
if [ "${KT4_WITH_QT:-ON}" != "ON" ]; then
  echo "package: the package holds the window too; unset KT4_WITH_QT" >&2
  exit 1
fi
# Everything but the package's path goes to standard error, so that a caller can take the path and
# still see the build's messages.
bash "$root/scripts/bootstrap.sh" >&2
bash "$root/scripts/build.sh" >&2
build_dir="${KT4_BUILD_DIR:-build}"
case "$build_dir" in /*) ;; *) build_dir="$root/$build_dir" ;; esac
package_dir="${KT4_PACKAGE_DIR:-$build_dir}"
mkdir -p "$package_dir"
package_dir="$(cd "$package_dir" && pwd)"

version="$(sed -n 's/^set(CPACK_PACKAGE_VERSION "\(.*\)")$/\1/p' "$build_dir/CPackConfig.cmake")"
package="$package_dir/kt4config_${version}_$(dpkg --print-architecture).deb"
rm -f "$package"
(cd "$build_dir" && cpack -G DEB -B "$package_dir") >&2
if [ -z "$version" ] || [ ! -f "$package" ]; then
  echo "package: cpack made no $package" >&2
  exit 1
fi
echo "$package"
