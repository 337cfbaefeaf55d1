#!/bin/sh
# End-to-end listing of a 1,000-message mailbox over TLS from the project's own Dovecot:
# rook-list, curl fetching the same messages raw over one pop3s connection, and a Python
# poplib + email script printing the same lines. Prints the best of RUNS runs of each and the
# ratios.
#
#   listing.sh [BUILD_DIR]      (RUNS=3, MESSAGES=1000 by default)
set -eu

build=${1:-build-bench}
root=$(cd "$(dirname "$0")/.." && pwd)
lister="$build/app/rook-list"
runs=${RUNS:-3}
messages=${MESSAGES:-1000}
[ -x "$lister" ] || { echo "listing.sh: $lister not built (needs -DROOK_APP=ON)" >&2; exit 1; }

work=$(mktemp -d "${TMPDIR:-/tmp}/rook-bench.XXXXXX")
cleanup() {
    "$root/scripts/test-servers" stop "$work/server" >/dev/null 2>&1 || true
    rm -rf "$work"
}
trap cleanup EXIT
trap 'exit 130' INT TERM HUP

python3 "$root/bench/make-mailbox.py" "$work/mail/rook" "$messages"
"$root/scripts/test-servers" start "$work/server" --mail "$work/mail/rook" >/dev/null
. "$work/server/servers.env"
port=$POP3S_PORT
password=$USER_rook_PASSWORD
umask 077
printf '%s\n' "$password" > "$work/password"
printf 'machine %s login rook password %s\n' "$POP3_HOST" "$password" > "$work/netrc"
size=$(du -sb "$work/mail" | cut -f1)

# Seconds (with fractions) that the given command takes, its output to $work/out.$label.
timed() {
    label=$1; shift
    start=$(date +%s.%N)
    "$@" > "$work/out.$label"
    end=$(date +%s.%N)
    awk "BEGIN { print $end - $start }"
}
best() {
    label=$1; shift
    min=""
    for _ in $(seq "$runs"); do
        t=$(timed "$label" "$@")
        if [ -z "$min" ] || awk "BEGIN { exit !($t < $min) }"; then min=$t; fi
    done
    printf '%.3f' "$min"
}

rook=$(best rook "$lister" --host "$POP3_HOST" --port "$port" --user rook \
    --password-file "$work/password" --ca-file "$CA_FILE")
curl=$(best curl curl -sS --cacert "$CA_FILE" --netrc-file "$work/netrc" \
    "pop3s://$POP3_HOST:$port/[1-$messages]")
python=$(best python python3 "$root/bench/pop3-list.py" "$POP3_HOST" "$port" rook \
    "$work/password" "$CA_FILE")

if ! cmp -s "$work/out.rook" "$work/out.python"; then
    echo "listing.sh: rook-list and the Python script print different lines:" >&2
    diff "$work/out.rook" "$work/out.python" | head -20 >&2
    exit 1
fi
echo "mailbox: $messages messages, $size bytes"
echo "rook-list        ${rook} s"
echo "curl raw fetch   ${curl} s"
echo "python poplib    ${python} s"
awk "BEGIN { printf \"rook-list / curl     %.2fx  (aim: at most 1.2x)\\n\", $rook / $curl;
             printf \"python / rook-list   %.2fx  (aim: at least 5x)\\n\", $python / $rook }"
