#!/bin/sh
# RETR of one 100 MB message from the private Dovecot over implicit TLS: the library's OpenSSL
# handler and curl (pop3s) fetch the same message from the same server in the same run.
#   bench/tls-retr.sh [build-dir]     (MESSAGE_MB and ROUNDS override the size and repeats)
set -eu
build="${1:-build-bench}"
here="$(cd "$(dirname "$0")" && pwd)"
root="$here/.."
bench="$build/bench/tls_retr_bench"
[ -x "$bench" ] || { echo "tls-retr: $bench not built (configure with -DROOK_BENCH=ON)" >&2; exit 1; }
mb="${MESSAGE_MB:-100}"
rounds="${ROUNDS:-3}"

work=$(mktemp -d "${TMPDIR:-/tmp}/rook-tls-bench.XXXXXX")
cleanup() { "$root/scripts/test-servers" stop "$work/servers" >/dev/null 2>&1 || true; rm -rf "$work"; }
trap cleanup EXIT INT TERM

# One message of $mb MB: a header and 76-character text lines.
mkdir -p "$work/mail"
{
    printf 'From: Bench <bench@localhost>\r\nTo: rook@localhost\r\nSubject: large\r\n'
    printf 'Date: Mon, 14 Dec 2026 08:00:00 +0000\r\nMessage-ID: <large@localhost>\r\n\r\n'
    head -c $((mb * 1000000 * 3 / 4)) /dev/urandom | base64 -w 76 | sed 's/$/\r/'
} > "$work/mail/1"
size=$(wc -c < "$work/mail/1")

"$root/scripts/test-servers" start "$work/servers" --mail "$work/mail" >/dev/null
env="$work/servers/servers.env"
port=$(sed -n 's/^POP3S_PORT=//p' "$env")
ca=$(sed -n 's/^CA_FILE=//p' "$env" | tr -d '"')
pass=$(sed -n 's/^USER_rook_PASSWORD=//p' "$env" | tr -d '"')

curl_rate() {
    curl -s --cacert "$ca" -u "rook:$pass" -o /dev/null -w '%{size_download} %{time_total}\n' \
        "pop3s://localhost:$port/1"
}

echo "message: $size bytes; $rounds rounds, best of each"
best_curl=0 best_rook=0
for r in $(seq "$rounds"); do
    c=$(curl_rate | awk '{ printf "%.1f", $1 / $2 / 1e6 }')
    # The benchmark retrieves 3 times per run; bytes_per_second is its rate.
    k=$(ROOK_BENCH_SERVERS="$env" "$bench" --benchmark_format=json 2>/dev/null |
        sed -n 's/.*"bytes_per_second": \([0-9.e+]*\).*/\1/p' | awk '{ printf "%.1f", $1 / 1e6 }')
    echo "round $r: rook $k MB/s, curl $c MB/s"
    best_curl=$(echo "$best_curl $c" | awk '{ print ($2 > $1) ? $2 : $1 }')
    best_rook=$(echo "$best_rook $k" | awk '{ print ($2 > $1) ? $2 : $1 }')
done
echo "| client | MB/s |"
echo "|---|---|"
echo "| rook (TRkSSLIOHandlerSocketOpenSSL, RETR) | $best_rook |"
echo "| curl pop3s | $best_curl |"
echo "ratio rook/curl: $(echo "$best_rook $best_curl" | awk '{ printf "%.2f", $1 / $2 }')"
