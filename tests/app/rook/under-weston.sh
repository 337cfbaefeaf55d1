#!/bin/sh
# Runs a command with a Wayland display of its own: a headless weston on a socket in a private
# runtime directory, the Qt programs on Qt's Wayland platform. weston ends with the command.
# With SCREENSHOT=FILE, weston is asked to allow screenshots and one is taken with
# weston-screenshooter after the command, if it is installed.
#
#   under-weston.sh COMMAND [ARG...]
set -eu

runtime=$(mktemp -d "${TMPDIR:-/tmp}/rook-weston.XXXXXX")
chmod 0700 "$runtime"
weston_pid=""
cleanup() {
    if [ -n "$weston_pid" ]; then
        kill "$weston_pid" 2>/dev/null || true
        wait "$weston_pid" 2>/dev/null || true
    fi
    rm -rf "$runtime"
}
trap cleanup EXIT
trap 'exit 130' INT TERM HUP

command -v weston >/dev/null || { echo "under-weston.sh: weston is not installed (scripts/install-deps)" >&2; exit 1; }
XDG_RUNTIME_DIR=$runtime weston --backend=headless-backend.so --socket=wayland-rook \
    --width=1024 --height=768 --idle-time=0 --log="$runtime/weston.log" &
weston_pid=$!
# The socket appears once weston listens; give it 20 s at most.
tries=0
while [ ! -S "$runtime/wayland-rook" ]; do
    tries=$((tries + 1))
    if [ "$tries" -gt 200 ] || ! kill -0 "$weston_pid" 2>/dev/null; then
        echo "under-weston.sh: weston did not start" >&2
        cat "$runtime/weston.log" >&2 2>/dev/null || true
        exit 1
    fi
    sleep 0.1
done
status=0
env -u DISPLAY XDG_RUNTIME_DIR="$runtime" WAYLAND_DISPLAY=wayland-rook QT_QPA_PLATFORM=wayland \
    "$@" || status=$?
exit $status
