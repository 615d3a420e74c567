#!/usr/bin/env bash
# Sets up, builds and starts KT4Config.
#
# By default the program runs against the converter simulator: kt4sim answers for a few converters on
# 127.0.0.1, and the program searches on loopback only. Nothing is sent on your network.
#   bash scripts/run.sh            simulated converters on 127.0.0.1
#   bash scripts/run.sh --network  the real converters on your local network (no simulator)
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
bash "$root/scripts/bootstrap.sh"
bash "$root/scripts/build.sh"
build_dir="${KT4_BUILD_DIR:-build}"
case "$build_dir" in /*) ;; *) build_dir="$root/$build_dir" ;; esac

if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ] && [ -z "${QT_QPA_PLATFORM:-}" ]; then
  echo "run: no display (DISPLAY and WAYLAND_DISPLAY are unset). Start this from a desktop session," >&2
  echo "     or under a virtual X server, e.g.: xvfb-run -s '-screen 0 1280x800x24' bash scripts/run.sh" >&2
  exit 1
fi

if [ "${1:-}" = "--network" ]; then
  exec "$build_dir/app/KT4Config"
fi

# A simulated converter answers again 8 s after a restart.
"$build_dir/sim/kt4sim" --count 4 --reboot-silence 8 &
sim_pid=$!
trap 'kill "$sim_pid" 2>/dev/null || true; wait "$sim_pid" 2>/dev/null || true' EXIT
sleep 0.3
KT4_ADDP_INTERFACES=127.0.0.1 "$build_dir/app/KT4Config"
