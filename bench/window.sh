#!/bin/sh
# The window's listing beside rook-list's: the same 1,000-message mailbox over TLS from the
# project's own Dovecot, the button pressed once per round in the window under the offscreen
# platform (or QT_QPA_PLATFORM), rook-list run the same way, turn about for RUNS rounds. Prints
# the medians of the wall times, the window's CPU time and the ratio window / rook-list.
#
#   window.sh [BUILD_DIR]      (RUNS=5, MESSAGES=1000 by default)
set -eu

build=${1:-build-bench}
root=$(cd "$(dirname "$0")/.." && pwd)
lister="$build/app/rook-list"
window="$build/bench/window-press"
runs=${RUNS:-5}
messages=${MESSAGES:-1000}
for program in "$lister" "$window"; do
    [ -x "$program" ] || { echo "window.sh: $program not built (needs -DROOK_APP=ON)" >&2; exit 1; }
done

work=$(mktemp -d "${TMPDIR:-/tmp}/rook-bench-window.XXXXXX")
cleanup() {
    "$root/scripts/test-servers" stop "$work/server" >/dev/null 2>&1 || true
    rm -rf "$work"
}
trap cleanup EXIT
trap 'exit 130' INT TERM HUP

python3 "$root/bench/make-mailbox.py" "$work/mail/rook" "$messages"
"$root/scripts/test-servers" start "$work/server" --mail "$work/mail/rook" >/dev/null
. "$work/server/servers.env"
umask 077
printf '%s\n' "$USER_rook_PASSWORD" > "$work/password"
# Neither program reads settings or state of the user's, nor the user's session bus.
export XDG_CONFIG_HOME="$work/config" XDG_STATE_HOME="$work/state"
export QT_QPA_PLATFORM="${QT_QPA_PLATFORM:-offscreen}"
unset DBUS_SESSION_BUS_ADDRESS

# Appends "wall cpu" of one rook-list run to $work/times.list.
list_once() {
    python3 - "$work/out.list" "$lister" --host "$POP3_HOST" --port "$POP3S_PORT" --user rook \
        --password-file "$work/password" --ca-file "$CA_FILE" >> "$work/times.list" <<'PY'
import os, subprocess, sys, time
with open(sys.argv[1], "wb") as out:
    start = time.perf_counter()
    process = subprocess.Popen(sys.argv[2:], stdout=out)
    _, status, usage = os.wait4(process.pid, 0)
    wall = time.perf_counter() - start
if os.waitstatus_to_exitcode(status) != 0:
    sys.exit("window.sh: rook-list failed")
print("%.4f %.4f" % (wall, usage.ru_utime + usage.ru_stime))
PY
}
# Appends "wall cpu" of one press (the press alone, as the window program measures it).
press_once() {
    "$window" "$POP3_HOST" "$POP3S_PORT" rook "$work/password" "$CA_FILE" \
        > "$work/out.window" 2> "$work/err.window" || {
        cat "$work/err.window" >&2
        exit 1
    }
    tail -n 1 "$work/err.window" >> "$work/times.window"
}

round=0
while [ "$round" -lt "$runs" ]; do
    round=$((round + 1))
    list_once
    press_once
done
if ! cmp -s "$work/out.list" "$work/out.window"; then
    echo "window.sh: the window and rook-list list different lines:" >&2
    diff "$work/out.list" "$work/out.window" | head -10 >&2
    exit 1
fi

. "$root/bench/median.sh"
list_wall=$(median list 1)
window_wall=$(median window 1)
window_cpu=$(median window 2)
echo "mailbox: $messages messages; medians of $runs alternating runs; platform $QT_QPA_PLATFORM"
echo "rook-list                 ${list_wall} s"
echo "window, one press         ${window_wall} s  (CPU ${window_cpu} s)"
awk "BEGIN { printf \"window / rook-list        %.2fx  (aim: at most 1.2x)\\n\", $window_wall / $list_wall }"
