#!/bin/sh
# Checks rook-msgdump from outside: the JSON lines for the fixture messages, the exit status,
# --extract never overwriting, and no temporary file left behind.
# Usage: msgdump-check.sh PATH-TO-rook-msgdump FIXTURE-DIR
set -u
tool="$1"
fixtures="$2"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
mkdir "$work/tmp" "$work/out"
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }

cd "$fixtures" || exit 1
TMPDIR="$work/tmp" "$tool" --extract "$work/out" multipart.eml plain-uue.eml nested.eml digest.eml cut.eml \
    layouts.eml top-attachment.eml missing.eml \
    > "$work/actual" 2> "$work/stderr"
status=$?
[ "$status" -eq 1 ] || fail "exit status $status, expected 1 (missing.eml fails)"
diff -u expected.jsonl "$work/actual" || fail "JSON lines differ"
[ -z "$(ls -A "$work/tmp")" ] || fail "files left in TMPDIR: $(ls -A "$work/tmp")"

# A second extraction into the same folder keeps the first files and adds numbered ones.
printf 'changed' > "$work/out/r_e.pdf"
TMPDIR="$work/tmp" "$tool" --extract "$work/out" multipart.eml plain-uue.eml > /dev/null 2>&1 \
    || fail "second run failed"
[ "$(cat "$work/out/r_e.pdf")" = "changed" ] || fail "an existing file was overwritten"
[ "$(cat "$work/out/1-r_e.pdf")" = "%PDF" ] || fail "1-r_e.pdf missing or wrong"
[ "$(cat "$work/out/a_b.txt")" = "abc" ] || fail "the uuencoded file was not saved as a_b.txt"
[ ! -e "$work/a b.txt" ] || fail "a declared directory part escaped the extract folder"

# Raw 8-bit bytes inside an encoded word belong to the word's charset and are decoded once;
# outside the words they are read in windows-1252.
line="$("$tool" raw8bit.eml 2> /dev/null)"
case "$line" in
*'"subject":"Grüße: Fröscheé"'*) ;;
*) fail "raw 8-bit subject: $line" ;;
esac
case "$line" in
*'"from":[{"name":"Jürgen","address":"j@example.org"}]'*) ;;
*) fail "raw 8-bit display name: $line" ;;
esac
case "$line" in
*'"to":[{"name":"Müller","address":"m@example.org"}]'*) ;;
*) fail "raw 8-bit text outside a word: $line" ;;
esac

# "-" reads the message from standard input and gives the same line as the file.
grep '^{"file":"multipart.eml"' expected.jsonl | sed 's/^{"file":"multipart.eml"/{"file":"-"/' \
    > "$work/expected-stdin"
TMPDIR="$work/tmp" "$tool" - < multipart.eml > "$work/actual-stdin" 2>&1 \
    || fail "reading standard input failed"
diff -u "$work/expected-stdin" "$work/actual-stdin" || fail "standard input gives another line"
[ -z "$(ls -A "$work/tmp")" ] || fail "files left in TMPDIR after standard input"
"$tool" - - < multipart.eml > /dev/null 2>&1
[ $? -eq 2 ] || fail "standard input named twice should be a usage error (2)"

"$tool" > /dev/null 2>&1
[ $? -eq 2 ] || fail "no files should be a usage error (2)"

if [ "$failures" -eq 0 ]; then echo "1 passed, 0 failed"; exit 0; fi
echo "0 passed, 1 failed"
exit 1
