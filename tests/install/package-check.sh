#!/bin/sh
# Builds the Debian package of the build tree and checks it: the files it must carry (every
# header of the library folders among them), run-time dependencies found by dpkg-shlibdeps,
# the desktop entry and AppStream metainfo through their validators, and lintian without
# errors.
#
#   package-check.sh BUILD_DIR SOURCE_DIR LIBRARY_FOLDER...
set -eu

build=$1 source=$2
shift 2
work=$(mktemp -d "${TMPDIR:-/tmp}/rook-package-check.XXXXXX")
trap 'rm -rf "$work"' EXIT
fail() { echo "package-check: $*" >&2; exit 1; }

cpack -G DEB --config "$build/CPackConfig.cmake" -B "$work" > "$work/cpack.log" 2>&1 ||
    { cat "$work/cpack.log" >&2; fail "cpack failed"; }
deb=$(find "$work" -maxdepth 1 -name 'rook_*.deb')
[ -f "$deb" ] || fail "no package in $work"

dpkg-deb -c "$deb" | awk '{ print $6 }' | sed 's|^\./|/|' > "$work/files"
has() { grep -Eqx "$1" "$work/files" || fail "the package lacks $1"; }
for file in /usr/bin/rook /usr/bin/rook-list /usr/bin/rook-msgdump /usr/libexec/rook/rook-list-qt \
    /usr/share/applications/rook.desktop /usr/share/icons/hicolor/scalable/apps/rook.svg \
    /usr/share/metainfo/org.rookmail.Rook.metainfo.xml \
    /usr/share/man/man1/rook.1.gz /usr/share/man/man1/rook-list.1.gz \
    /usr/share/man/man1/rook-msgdump.1.gz \
    /usr/share/doc/rook/copyright /usr/share/doc/rook/changelog.gz \
    '/usr/lib/([^/]+/)?librook\.a' '/usr/lib/([^/]+/)?pkgconfig/rook\.pc' \
    '/usr/lib/([^/]+/)?cmake/Rook/RookConfig\.cmake' \
    '/usr/lib/([^/]+/)?cmake/Rook/RookConfigVersion\.cmake'; do
    has "$file"
done
for size in 16 22 24 32 48 64 128 256; do has "/usr/share/icons/hicolor/${size}x$size/apps/rook.png"; done
# Every header of the library folders but the library's private ones, which it must not carry.
private=$build/install-files/private-headers
for folder in "$@"; do
    for header in "$source/$folder"/*.h; do
        name=$folder/$(basename "$header")
        if grep -qx "$name" "$private"; then
            ! grep -qx "/usr/include/rook/$name" "$work/files" || fail "the package carries $name"
        else
            has "/usr/include/rook/$name"
        fi
    done
done

depends=$(dpkg-deb -f "$deb" Depends)
for package in libc6 libstdc++6 libqt6widgets6 libssl3 qt6-wayland; do
    case ", $depends," in
        *", $package,"* | *", $package "*) ;;
        *) fail "Depends lacks $package: $depends" ;;
    esac
done

dpkg-deb -x "$deb" "$work/root"
desktop-file-validate "$work/root/usr/share/applications/rook.desktop" ||
    fail "desktop-file-validate rejects rook.desktop"
appstreamcli validate --no-net "$work/root/usr/share/metainfo/org.rookmail.Rook.metainfo.xml" ||
    fail "appstreamcli rejects the metainfo"
lintian --fail-on error "$deb" || fail "lintian reports errors"
# Built with the distribution's hardening flags: not even an informational finding about them.
lintian -I --pedantic "$deb" > "$work/lintian.txt" 2>&1 || true
if grep -q 'hardening' "$work/lintian.txt"; then
    grep 'hardening' "$work/lintian.txt" >&2
    fail "lintian finds binaries built without the hardening flags"
fi
echo "package $(basename "$deb") checked"
