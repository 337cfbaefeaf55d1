#!/bin/sh
# Installs the build tree into a temporary prefix and checks what a user of the install gets:
# the programs answer --version with the project version (rook without a display) and a wrong
# command line with exit code 2, rook-list also through its helper; the library example, built once through find_package(Rook)
# and once through pkg-config, lists the test mailbox with the same lines as rook-list.
#
#   install-check.sh BUILD_DIR SOURCE_DIR SERVERS_DIR VERSION PROGRAM...
set -eu

build=$1 source=$2 servers=$3 version=$4
shift 4
work=$(mktemp -d "${TMPDIR:-/tmp}/rook-install-check.XXXXXX")
trap 'rm -rf "$work"' EXIT
fail() { echo "install-check: $*" >&2; exit 1; }
# Runs a command quietly; shows its output when it fails.
quiet() {
    "$@" > "$work/log" 2>&1 || { cat "$work/log" >&2; fail "failed: $*"; }
}

prefix=$work/prefix
quiet cmake --install "$build" --prefix "$prefix"

# A configuration of the user's own must not change what the programs answer.
export XDG_CONFIG_HOME="$work/config"
for tool in "$@"; do
    [ -x "$prefix/bin/$tool" ] || fail "$tool is not installed"
    # The xcb platform without a display would abort if the window program reached it.
    answer=$(env -u DISPLAY -u WAYLAND_DISPLAY QT_QPA_PLATFORM=xcb "$prefix/bin/$tool" --version) ||
        fail "$tool --version failed"
    [ "$answer" = "$tool $version" ] || fail "$tool --version printed \"$answer\""
done
for tool in rook-list rook-msgdump; do
    status=0
    "$prefix/bin/$tool" --no-such-option > /dev/null 2>&1 || status=$?
    [ "$status" -eq 2 ] || fail "$tool with an unknown option exited $status, not 2"
done
# With the window comes rook-list's helper for the commands that need Qt: the installed
# rook-list finds it and hands it --configure, whose own check of the command line answers.
case " $* " in
*" rook "*)
    status=0
    "$prefix/bin/rook-list" --configure > /dev/null 2> "$work/err" || status=$?
    [ "$status" -eq 2 ] && [ "$(cat "$work/err")" = "rook-list: option --configure needs a value" ] ||
        fail "rook-list --configure exited $status: $(cat "$work/err")"
    ;;
esac

# The headers a user includes are all there and stand on their own; the library's private
# ones are not there at all.
include=$prefix/include
while read -r private; do
    [ -z "$private" ] || [ ! -e "$include/rook/$private" ] || fail "$private is installed"
done < "$build/install-files/private-headers"
(cd "$include" && find rook -name '*.h') > "$work/headers"
[ -s "$work/headers" ] || fail "no header is installed"
# shellcheck disable=SC2016  # expanded by the inner shell
xargs -P 4 -I '{}' sh -c 'printf "#include <%s>\n" "$1" |
    c++ -std=c++20 -fsyntax-only -I"$2" -I"$2/rook" -x c++ - 2> "$3/header.$$.log" ||
    { cat "$3/header.$$.log" >&2; echo "$1" >> "$3/broken-headers"; }' header '{}' "$include" "$work" \
    < "$work/headers"
[ ! -s "$work/broken-headers" ] || fail "headers that do not compile alone: $(cat "$work/broken-headers")"

quiet cmake -S "$source/examples" -B "$work/by-cmake" -G Ninja -DCMAKE_BUILD_TYPE=Release \
    -DCMAKE_PREFIX_PATH="$prefix"
quiet cmake --build "$work/by-cmake"

pc=$(find "$prefix" -name rook.pc)
[ -n "$pc" ] || fail "rook.pc is not installed"
# A program linked by hand finds a shared build of the library through the loader's path.
libdir=$(dirname "$(dirname "$pc")")
flags=$(PKG_CONFIG_PATH=$(dirname "$pc") pkg-config --cflags --libs rook) || fail "pkg-config rook failed"
# shellcheck disable=SC2086  # the flags are separate words
quiet c++ -std=c++20 -o "$work/by-pkg-config" "$source/examples/list-mailbox.cpp" $flags

. "$servers/servers.env"
"$prefix/bin/rook-list" --demo "$servers" > "$work/expected" || fail "rook-list failed"
head -n 1 "$work/expected" | grep -q '^There are [1-9][0-9]* messages$' ||
    fail "rook-list listed no messages: $(head -n 1 "$work/expected")"
for example in "$work/by-cmake/list-mailbox" "$work/by-pkg-config"; do
    printf '%s\n' "$USER_rook_PASSWORD" |
        LD_LIBRARY_PATH=$libdir "$example" "$POP3_HOST" rook "$POP3S_PORT" "$CA_FILE" > "$work/actual" ||
        fail "$example failed"
    diff -u "$work/expected" "$work/actual" >&2 || fail "$example does not list as rook-list does"
done
echo "install tree, programs and both example builds checked"
