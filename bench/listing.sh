#!/bin/sh
# End-to-end listing of a 1,000-message mailbox over TLS from the project's own Dovecot:
# rook-list (whole messages and headers only), the wire itself (openssl s_client sending USER,
# PASS, every RETR, or every TOP n 0, and QUIT in one pipelined write and reading everything
# into /dev/null: what no client can beat), mpop fetching the same messages into a Maildir
# (kept on the server, every message fetched each time), curl fetching them raw over one pop3s
# connection, and a Python poplib + email script printing the same lines. The tools take turns
# within each of RUNS rounds; the script prints the median wall time of each, rook-list's CPU
# time per MB of mailbox, and the ratios. rook-list runs twice each way: with the login it
# picks itself (the strongest the server offers, SCRAM here, which costs the server a key
# derivation and two more round trips) and with USER/PASS, the login of the raw fetches and mpop.
#
#   listing.sh [BUILD_DIR]      (RUNS=5, MESSAGES=1000 by default)
set -eu

build=${1:-build-bench}
root=$(cd "$(dirname "$0")/.." && pwd)
lister="$build/app/rook-list/rook-list"
[ -f "$lister" ] || lister="$build/app/rook-list"
runs=${RUNS:-5}
messages=${MESSAGES:-1000}
[ -x "$lister" ] || { echo "listing.sh: $lister not built (needs -DROOK_APP=ON)" >&2; exit 1; }
for tool in curl mpop openssl python3 /usr/bin/time; do
    command -v "$tool" >/dev/null || { echo "listing.sh: $tool missing (scripts/install-deps)" >&2; exit 1; }
done

work=$(mktemp -d "${TMPDIR:-/tmp}/rook-bench.XXXXXX")
# mpop delivers into memory, so that the disk does not time it; rook-list gets the private
# in-memory runtime directory a desktop session gives it, where its attachment files go.
shm=""
cleanup() {
    "$root/scripts/test-servers" stop "$work/server" >/dev/null 2>&1 || true
    rm -rf "$work"
    [ -z "$shm" ] || rm -rf "$shm"
}
trap cleanup EXIT
trap 'exit 130' INT TERM HUP
if [ -d /dev/shm ] && [ -w /dev/shm ]; then
    shm=$(mktemp -d /dev/shm/rook-bench-mpop.XXXXXX)
    maildir=$shm/Maildir
    mkdir -m 700 "$shm/runtime"
    export XDG_RUNTIME_DIR="$shm/runtime"
else
    maildir=$work/Maildir
fi

python3 "$root/bench/make-mailbox.py" "$work/mail/rook" "$messages"
"$root/scripts/test-servers" start "$work/server" --mail "$work/mail/rook" >/dev/null
. "$work/server/servers.env"
port=$POP3S_PORT
password=$USER_rook_PASSWORD
umask 077
printf '%s\n' "$password" > "$work/password"
printf 'machine %s login rook password %s\n' "$POP3_HOST" "$password" > "$work/netrc"
mkdir -p "$maildir/cur" "$maildir/new" "$maildir/tmp"
cat > "$work/mpoprc" <<EOF
account rook
host $POP3_HOST
port $port
tls on
tls_starttls off
tls_trust_file $CA_FILE
auth user
user rook
passwordeval cat $work/password
delivery maildir $maildir
keep on
only_new off
uidls_file $work/mpop-uidls
EOF
# rook-list reads no settings of the user's.
export XDG_CONFIG_HOME="$work/config" XDG_STATE_HOME="$work/state"
size=$(du -sb "$work/mail" | cut -f1)

# The raw pipelined fetches: every command in one go, the answers read into /dev/null.
{
    printf 'USER rook\r\nPASS %s\r\n' "$password"
    n=1
    while [ "$n" -le "$messages" ]; do printf 'RETR %d\r\n' "$n"; n=$((n + 1)); done
    printf 'QUIT\r\n'
} > "$work/wire.commands"
sed 's/^RETR \([0-9]*\)/TOP \1 0/' "$work/wire.commands" > "$work/wiretop.commands"
# -quiet keeps reading after the commands are sent, until the server closes behind QUIT.
wire_fetch() {
    openssl s_client -quiet -connect "$POP3_HOST:$port" -CAfile "$CA_FILE" \
        -verify_return_error < "$1" 2>/dev/null
}
# Once outside the timing: every message comes back whole, so the rounds time a full fetch.
for kind in wire wiretop; do
    ends=$(wire_fetch "$work/$kind.commands" | tr -d '\r' | grep -cx '\.' || true)
    [ "$ends" -eq "$messages" ] || {
        echo "listing.sh: the raw $kind fetch returned $ends of $messages messages" >&2
        exit 1
    }
done

# Runs the command with its output in $work/out.LABEL and appends "wall cpu peak" (seconds; cpu
# is the user and system time of the command and its children, peak the largest resident set
# of any of them in KB) to $work/times.LABEL. The command runs under /usr/bin/time, which tells
# the peak: a child forked from Python would carry the interpreter's resident set into it.
timed() {
    label=$1; shift
    python3 - "$work/out.$label" "$@" >> "$work/times.$label" <<'EOF'
import os, subprocess, sys, time
peak_file = sys.argv[1] + ".peak"
with open(sys.argv[1], "wb") as out:
    start = time.perf_counter()
    process = subprocess.Popen(["/usr/bin/time", "-f", "%M", "-o", peak_file] + sys.argv[2:],
                               stdout=out)
    _, status, usage = os.wait4(process.pid, 0)
    wall = time.perf_counter() - start
if os.waitstatus_to_exitcode(status) != 0:
    sys.exit("listing.sh: %s failed" % sys.argv[2])
with open(peak_file) as peak:
    kilobytes = int(peak.read().split()[-1])
print("%.4f %.4f %d" % (wall, usage.ru_utime + usage.ru_stime, kilobytes))
EOF
}

# rook-list timed under LABEL, with further options.
rook_list() {
    label=$1; shift
    timed "$label" "$lister" --host "$POP3_HOST" --port "$port" --user rook --password-file "$work/password" \
        --ca-file "$CA_FILE" "$@"
}
mpop_fetch() {
    find "$maildir/new" "$maildir/cur" -type f -delete
    timed mpop mpop -q -C "$work/mpoprc" rook
}

wire_timed() {
    timed "$1" sh -c 'openssl s_client -quiet -connect "$1" -CAfile "$2" -verify_return_error \
        < "$3" > /dev/null 2>&1' wire "$POP3_HOST:$port" "$CA_FILE" "$work/$1.commands"
}

round=0
while [ "$round" -lt "$runs" ]; do
    round=$((round + 1))
    rook_list rook
    wire_timed wire
    mpop_fetch
    rook_list headers --headers-only
    wire_timed wiretop
    rook_list rookpass --auth=password
    rook_list headerspass --headers-only --auth=password
    timed curl curl -sS --cacert "$CA_FILE" --netrc-file "$work/netrc" \
        "pop3s://$POP3_HOST:$port/[1-$messages]"
    timed python python3 "$root/bench/pop3-list.py" "$POP3_HOST" "$port" rook \
        "$work/password" "$CA_FILE"
done

if ! cmp -s "$work/out.rook" "$work/out.python" || ! cmp -s "$work/out.rook" "$work/out.headers" ||
    ! cmp -s "$work/out.rook" "$work/out.rookpass" || ! cmp -s "$work/out.rook" "$work/out.headerspass"; then
    echo "listing.sh: the rook-list runs and the Python script differ:" >&2
    for other in python headers rookpass headerspass; do
        diff "$work/out.rook" "$work/out.$other" | head -10 >&2
    done
    exit 1
fi
fetched=$(find "$maildir/new" "$maildir/cur" -type f | wc -l)
if [ "$fetched" -ne "$messages" ]; then
    echo "listing.sh: mpop delivered $fetched of $messages messages" >&2
    exit 1
fi

. "$root/bench/median.sh"
rook_wall=$(median rook 1)
rook_cpu=$(median rook 2)
headers_wall=$(median headers 1)
headers_cpu=$(median headers 2)
rookpass_wall=$(median rookpass 1)
headerspass_wall=$(median headerspass 1)
rook_peak=$(median rook 3)
mpop_peak=$(median mpop 3)
mpop_wall=$(median mpop 1)
wire_wall=$(median wire 1)
wiretop_wall=$(median wiretop 1)
curl_wall=$(median curl 1)
python_wall=$(median python 1)

load=$(cut -d' ' -f1-3 /proc/loadavg)
megabytes=$(awk "BEGIN { print $size / 1000000 }")
echo "mailbox: $messages messages, $size bytes; medians of $runs alternating runs; load $load"
echo "rook-list                 ${rook_wall} s  (CPU ${rook_cpu} s)"
echo "raw pipelined RETR        ${wire_wall} s"
echo "rook-list --headers-only  ${headers_wall} s  (CPU ${headers_cpu} s)"
echo "raw pipelined TOP n 0     ${wiretop_wall} s"
echo "rook-list, USER/PASS      ${rookpass_wall} s, --headers-only ${headerspass_wall} s"
echo "mpop into a Maildir       ${mpop_wall} s"
echo "peak memory               rook-list ${rook_peak%.*} KB, mpop ${mpop_peak%.*} KB"
echo "curl raw fetch            ${curl_wall} s"
echo "python poplib             ${python_wall} s"
awk "BEGIN { printf \"rook-list / wire           %.2fx  (aim: at most 1.25x)\\n\", $rook_wall / $wire_wall;
             printf \"headers-only / wire-top   %.2fx  (aim: at most 1.25x)\\n\", $headers_wall / $wiretop_wall;
             printf \"rook-list / mpop           %.2fx  (aim: at most 0.9x)\\n\", $rook_wall / $mpop_wall;
             printf \"with USER/PASS: rook-list / wire %.2fx, headers-only / wire-top %.2fx, rook-list / mpop %.2fx\\n\",
                    $rookpass_wall / $wire_wall, $headerspass_wall / $wiretop_wall, $rookpass_wall / $mpop_wall;
             printf \"rook-list CPU per MB       %.1f ms\\n\", 1000 * $rook_cpu / $megabytes;
             printf \"curl / rook-list           %.2fx\\n\", $curl_wall / $rook_wall;
             printf \"python / rook-list         %.2fx\\n\", $python_wall / $rook_wall;
             printf \"whole / headers-only       %.2fx\\n\", $rook_wall / $headers_wall }"
