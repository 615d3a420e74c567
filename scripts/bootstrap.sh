#!/usr/bin/env bash
# Installs the Debian packages that building, running and testing KT4Config need. Idempotent: when all
# are there it only asks dpkg and returns. Works on a fresh machine where `apt-get update` never ran.
set -euo pipefail

packages=(
  cmake ninja-build g++          # toolchain
  qt6-base-dev qt6-qpa-plugins   # Qt 6 Widgets, the desktop and offscreen platform plugins
  fonts-dejavu-core              # dialog layouts are measured with this font
  libgtest-dev libgmock-dev      # tests
  libbenchmark-dev               # benchmarks
)

missing=()
for package in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$package")
  fi
done
if [ ${#missing[@]} -eq 0 ]; then
  exit 0
fi

sudo=()
if [ "$(id -u)" -ne 0 ]; then
  sudo=(sudo)
fi
export DEBIAN_FRONTEND=noninteractive
echo "bootstrap: installing ${missing[*]}"
# A fresh machine has no package lists yet: install, and on failure update the lists and try again.
if ! "${sudo[@]}" apt-get install -y --no-install-recommends "${missing[@]}"; then
  "${sudo[@]}" apt-get update
  "${sudo[@]}" apt-get install -y --no-install-recommends "${missing[@]}"
fi
