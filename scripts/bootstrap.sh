#!/usr/bin/env bash
# Installs the Debian packages that building, running and testing KT4Config need. Idempotent: when all
# are there it only asks dpkg and returns. Works on a fresh machine where `apt-get update` never ran.
#   bootstrap.sh           what building and testing need
#   bootstrap.sh package   and what the package stage's checks need (scripts/package_check.sh)
# openssh-server is there for its sshd program, which the Ansible collection's test runs in network
# namespaces of its own; where systemd starts services, Debian also starts its SSH server on install.
set -euo pipefail

packages=(
  cmake ninja-build g++          # toolchain
  qt6-base-dev qt6-qpa-plugins   # Qt 6 Widgets, the desktop and offscreen platform plugins
  fonts-dejavu-core              # dialog layouts are measured with this font
  qt6-translations-l10n          # Qt's own texts (file dialogs, buttons) in Polish; the tests check them
  libgtest-dev libgmock-dev      # tests
  libbenchmark-dev               # benchmarks
  libserialport-dev pkgconf      # finding USB-serial adapters
  libudev-dev                    # hearing them come and go
  clang libclang-rt-14-dev lld   # fuzz targets (libFuzzer), the sanitizer trees and their linker
  dpkg-dev file desktop-file-utils libxml2-utils  # the Debian package and the checks of its files
  man-db                         # the manual pages' check renders them with man
  gettext                        # the message catalogs (msgfmt) and their completeness check
  python3                        # the layering check (scripts/check_layers.py) and its test
  ansible-core                   # the Ansible collection: its modules' tests, ansible-doc, ansible-playbook
  openssh-server iproute2        # its test of three sites, each in a network namespace with its own sshd
)
if [ "${1:-}" = package ]; then
  packages+=(lintian appstream)  # the package's and the AppStream metainfo's validators
fi

missing=()
for package in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep "install ok installed" >/dev/null; then
    missing+=("$package")
  fi
done
if [ ${#missing[@]} -eq 0 ]; then
  exit 0
fi

sudo=()
if [ "$(id -u)" -ne 0 ]; then
  if ! command -v sudo >/dev/null 2>&1; then
    echo "bootstrap: missing packages: ${missing[*]}" >&2
    echo "bootstrap: not root and no sudo here; as root, run:" >&2
    echo "  apt-get update && apt-get install -y --no-install-recommends ${missing[*]}" >&2
    exit 1
  fi
  sudo=(sudo)
fi
export DEBIAN_FRONTEND=noninteractive
echo "bootstrap: installing ${missing[*]}"
# The package lists may be missing (a fresh machine) or older than the archive: update them first.
"${sudo[@]}" apt-get update
"${sudo[@]}" apt-get install -y --no-install-recommends "${missing[@]}"
