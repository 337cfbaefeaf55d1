#!/bin/sh
# scripts/check-layers on small trees: each case names the layer lines, one include to add
# and the report expected (empty: the check passes).
#   check-layers-test.sh <check-layers>
set -u
check_layers=$1
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT INT TERM
failures=0

# verdict <name> <expected report or "">: checks the tree of the case.
verdict() {
    report=$("$check_layers" "$work/$1")
    status=$?
    if [ -z "$2" ]; then
        [ $status -eq 0 ] && [ -z "$report" ] && return
    else
        [ $status -ne 0 ] && case $report in *"$2"*) return ;; esac
    fi
    echo "FAIL $1: status $status, report: $report"
    failures=$((failures + 1))
}

# run_case <name> <layer lines> <file> <include> <expected report or "">
run_case() {
    tree="$work/$1"
    mkdir -p "$tree/low" "$tree/mid" "$tree/high" "$tree/side" "$tree/tests"
    printf '%s\n' "$2" > "$tree/CMakeLists.txt"
    printf '#pragma once\n' > "$tree/low/Low.h"
    printf '#pragma once\n#include "low/Low.h"\n' > "$tree/mid/Mid.h"
    printf '#include "mid/Mid.h"\n#include <vector>\n' > "$tree/high/High.cpp"
    printf '#include "low/Low.h"\n' > "$tree/side/Side.cpp"
    [ -n "$3" ] && printf '%s\n' "$4" >> "$tree/$3"
    verdict "$1" "$5"
}

layers='rook_layer(low)
rook_layer(mid low)
rook_layer(high mid)
rook_layer(side low)'

run_case clean "$layers" "" "" ""
run_case through-lower "$layers" high/High.cpp '#include "low/Low.h"' ""
run_case upward "$layers" mid/Mid.h '#include "high/High.h"' \
    "mid/Mid.h:3: mid includes high/High.h, but rook_mid links only: low"
run_case beside "$layers" side/Side.cpp '#include "mid/Mid.h"' "side/Side.cpp:2: side includes mid/Mid.h"
run_case tests "$layers" low/Low.h '  #  include "tests/support/Fake.h"' "low/Low.h:2: low includes tests/"
run_case cycle 'rook_layer(low mid)
rook_layer(mid low)' "" "" "layer low links mid, which is not declared before it"
run_case no-layers 'add_library(rook STATIC x.cpp)' "" "" "no rook_layer() lines"

# The programs' rooms: run_app_case <name> <file> <include> <expected report or "">
run_app_case() {
    tree="$work/$1"
    mkdir -p "$tree/low" "$tree/app/shared" "$tree/app/keyring" "$tree/app/oauth" "$tree/app/rook" \
        "$tree/app/rook-list" "$tree/app/resources"
    printf 'rook_layer(low)\n' > "$tree/CMakeLists.txt"
    printf '#pragma once\n' > "$tree/low/Low.h"
    printf '#pragma once\n#include "low/Low.h"\n' > "$tree/app/shared/Core.h"
    printf '#pragma once\n#include "app/shared/Core.h"\n' > "$tree/app/keyring/Job.h"
    printf '#pragma once\n#include "app/shared/Core.h"\n#include "app/keyring/Job.h"\n' > "$tree/app/oauth/Client.h"
    printf '#include "app/oauth/Client.h"\n#include "app/rook/Window.h"\n' > "$tree/app/rook/Window.cpp"
    printf '#pragma once\n' > "$tree/app/rook/Window.h"
    printf '#include "app/shared/Core.h"\n' > "$tree/app/rook-list/List.cpp"
    printf '#include "app/rook/Window.h"\n' > "$tree/app/resources/sample.h"
    [ -n "$2" ] && printf '%s\n' "$3" >> "$tree/$2"
    verdict "$1" "$4"
}

run_app_case app-clean "" "" ""
run_app_case core-includes-program app/shared/Core.h '#include "app/rook/Window.h"' \
    "app/shared/Core.h:3: app/shared includes app/rook/Window.h, but may include only app/shared and: none"
run_app_case core-includes-shared-room app/shared/Core.h '#include "app/oauth/Client.h"' \
    "app/shared/Core.h:3: app/shared includes app/oauth/Client.h"
run_app_case program-includes-program app/rook-list/List.cpp '#include "app/rook/Window.h"' \
    "app/rook-list/List.cpp:2: app/rook-list includes app/rook/Window.h"
run_app_case shared-room-includes-program app/oauth/Client.h '#include "app/rook-list/List.h"' \
    "app/oauth/Client.h:4: app/oauth includes app/rook-list/List.h, but may include only app/oauth and: app/keyring, app/shared"
run_app_case shared-room-includes-a-later-one app/keyring/Job.h '#include "app/oauth/Client.h"' \
    "app/keyring/Job.h:3: app/keyring includes app/oauth/Client.h, but may include only app/keyring and: app/shared"
run_app_case library-includes-core low/Low.h '#include "app/shared/Core.h"' "low/Low.h:2: low includes app/shared/Core.h"

[ $failures -eq 0 ] && echo "all cases pass"
exit $failures
