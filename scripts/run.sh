#!/usr/bin/env bash
# Sets up, builds and starts KT4Config.
#
# By default the program runs against the converter simulator: kt4sim answers for a few converters on
# 127.0.0.1 and serves the first one's console behind a simulated USB adapter (a pseudo-terminal), so
# both the network search and the USB dialog have something to find. Nothing is sent on your network.
#   bash scripts/run.sh            simulated converters on 127.0.0.1 and a simulated USB adapter
#   bash scripts/run.sh --network  the real converters on your local network and real USB adapters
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

# kt4sim prints one line starting with "kt4sim: ready" once it serves both roads; that line also
# carries the value of KT4_SERIAL_ADAPTERS that publishes its adapter.
ready_limit=10
sim_pid=""
forward_pid=""
cleanup() {
  if [ -n "$sim_pid" ]; then
    kill "$sim_pid" 2>/dev/null || true
    wait "$sim_pid" 2>/dev/null || true
  fi
  if [ -n "$forward_pid" ]; then
    wait "$forward_pid" 2>/dev/null || true
  fi
}
trap cleanup EXIT

fifo_dir="$(mktemp -d)"
mkfifo "$fifo_dir/out"
# A simulated converter answers again 8 s after a restart, on the network and on the console.
"$build_dir/sim/kt4sim" --count 4 --reboot-silence 8 --usb >"$fifo_dir/out" &
sim_pid=$!
exec 3<"$fifo_dir/out"
rm -rf "$fifo_dir"  # the open descriptors keep the pipe

adapters=""
deadline=$((SECONDS + ready_limit))
while :; do
  left=$((deadline - SECONDS))
  line=""
  got=0
  if [ "$left" -gt 0 ]; then
    IFS= read -r -t "$left" -u 3 line || got=$?
  else
    got=142
  fi
  if [ "$got" -gt 128 ]; then
    echo "run: kt4sim was not ready within $ready_limit s" >&2
    exit 1
  elif [ "$got" -ne 0 ]; then  # end of its output: it has ended
    status=0
    wait "$sim_pid" || status=$?
    sim_pid=""
    echo "run: kt4sim ended (exit status $status) before it was ready; see its message above" >&2
    exit 1
  fi
  printf '%s\n' "$line"
  case "$line" in
    "kt4sim: ready"*)
      case "$line" in *" KT4_SERIAL_ADAPTERS="*) adapters="${line#*KT4_SERIAL_ADAPTERS=}" ;; esac
      break
      ;;
  esac
done
if [ -z "$adapters" ]; then
  echo "run: kt4sim's ready line names no USB adapter" >&2
  exit 1
fi
# kt4sim's later lines still reach the terminal.
cat <&3 &
forward_pid=$!
exec 3<&-

KT4_ADDP_INTERFACES=127.0.0.1 KT4_SERIAL_ADAPTERS="$adapters" "$build_dir/app/KT4Config"
