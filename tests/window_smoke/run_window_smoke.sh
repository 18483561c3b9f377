#!/usr/bin/env bash
# Runs the window smoke test on a private X server with a throw-away home.
#   run_window_smoke.sh DRIVER SCREENSHOT [--session-bus] [--tray]
# With --session-bus the program gets a D-Bus session of its own on which no
# status-notifier host runs; without it there is no session bus at all. The
# tray must come up in both.
set -euo pipefail
# As root the test runs in a network namespace of its own, so the monitor
# sees no connections of other programs on the machine and raises no toasts
# of its own while the overlay stages run.
if [[ $(id -u) -eq 0 && -z "${PELVORN_SMOKE_NETNS:-}" ]] && unshare --net true 2>/dev/null; then
  export PELVORN_SMOKE_NETNS=1
  exec unshare --net -- "$0" "$@"
fi
if [[ -n "${PELVORN_SMOKE_NETNS:-}" ]]; then
  ip link set lo up 2>/dev/null || true
fi
driver="$1"; shot="$2"; shift 2
bus=()
if [[ "${1:-}" == "--session-bus" ]]; then
  bus=(dbus-run-session --)
  shift
fi
home="$(mktemp -d)"
trap 'rm -rf "$home"' EXIT
mkdir -p "$home/.config" "$home/.local/share" "$home/.cache" "$home/runtime"
chmod 700 "$home/runtime"
export HOME="$home" XDG_CONFIG_HOME="$home/.config" XDG_DATA_HOME="$home/.local/share" \
  XDG_CACHE_HOME="$home/.cache" XDG_RUNTIME_DIR="$home/runtime" GDK_BACKEND=x11 NO_AT_BRIDGE=1 \
  MESA_SHADER_CACHE_DISABLE=true
unset DBUS_SESSION_BUS_ADDRESS WAYLAND_DISPLAY
xvfb-run -a -s "-screen 0 1280x800x24" "${bus[@]}" "$driver" --screenshot="$shot" "$@"
test -f "$home/.local/share/com.pelvorn.app/pelvorn.db"
# A build tree is a development build: it never registers itself.
test ! -e "$home/.config/autostart/pelvorn.desktop"
echo "store created in the application data folder"
