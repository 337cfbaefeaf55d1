#!/bin/sh
# scripts/check-style on a small repository: a file committed with a line that breaks the house
# layout, then each case edits it and states whether the check must pass. The layout of every
# line counts, touched by the change or not.
#   check-style-test.sh <check-style> <.clang-format>
set -u
check_style=$1
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT INT TERM
failures=0

repo="$work/repo"
mkdir -p "$repo"
cp "$2" "$repo/.clang-format"
cat > "$repo/Legacy.cpp" <<'CPP'
int Legacy(int  a) { return a+1; }

int Kept(int value) { return value; }
CPP
git -C "$repo" init -q -b main
git -C "$repo" -c user.name=t -c user.email=t@localhost add -A
git -C "$repo" -c user.name=t -c user.email=t@localhost commit -q -m base

# run_case <name> <expected status: pass|fail> <sed script applied to Legacy.cpp, or "">
run_case() {
    git -C "$repo" checkout -q -- Legacy.cpp
    [ -n "$3" ] && sed -i "$3" "$repo/Legacy.cpp"
    report=$(ROOK_SOURCE_DIR="$repo" ROOK_CHANGE_BASE=main "$check_style")
    status=$?
    case "$2:$status" in
        pass:0 | fail:1) return ;;
    esac
    echo "FAIL $1: expected $2, status $status, report: $report"
    failures=$((failures + 1))
}

mend='s/^int Legacy(int  a) { return a+1; }$/int Legacy(int a) { return a + 1; }/'
run_case untouched-untidy-line fail ""
run_case tidy-edit-beside-an-untidy-line fail 's/^int Kept(int value) { return value; }$/int Kept(int value) { return value * 2; }/'
run_case untidy-line-mended pass "$mend"
run_case mended-and-tidy-edit pass "$mend;"'s/^int Kept(int value) { return value; }$/int Kept(int value) { return value * 2; }/'
run_case untidy-touched-line fail "$mend;"'s/^int Kept(int value) { return value; }$/int Kept(int value)   { return value*2; }/'
run_case untidy-new-line fail "$mend;"'$a int Added( int v ){return v;}'

[ $failures -eq 0 ] && echo "all cases pass"
exit $failures
