#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-2.0-or-later
# Runs the same scenarios on the virtual box with two builds of the kel
# tool and compares everything they leave: the box's trace, ir_out and
# deck_log, the tool's standard output, its exit status and the settings
# file it writes. A change that only makes the box faster leaves them all
# byte for byte equal.
#
# Usage: bench/sim_outputs_equal.sh OLD_KEL NEW_KEL
#   e.g. bench/sim_outputs_equal.sh /tmp/base/build-rel/bin/kel build-rel/bin/kel
# Prints one line per scenario and exits 1 when any output differs.
set -uo pipefail

if [ $# -ne 2 ]; then
    echo "usage: $0 OLD_KEL NEW_KEL" >&2
    exit 2
fi
old=$(realpath "$1") new=$(realpath "$2")
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# run SIDE NAME SIM_OPTIONS KEL_ARGS...: one scenario with one build, in
# its own folder and home, the box's files next to it. Its outputs are
# kept as sha256 sums (a calibration's trace is hundreds of megabytes).
run() {
    local side=$1 name=$2 sim=$3
    shift 3
    local bin=$old
    [ "$side" = new ] && bin=$new
    # Both builds run in the same folders, so that paths they print agree.
    local d=$work/run
    rm -rf "$d"
    mkdir -p "$d/home" "$work/shared"
    local opts="trace=$d/trace,ir_out=$d/ir_out,deck_log=$d/deck_log"
    [ -n "$sim" ] && opts="$opts,$sim"
    (cd "$work/shared" &&
        HOME=$d/home XDG_CONFIG_HOME=$d/home "$bin" --sim="$opts" "$@" >"$d/stdout" 2>"$d/stderr")
    echo $? >"$d/status"
    mkdir -p "$work/$side"
    (cd "$d" && find . -type f ! -name stderr -print0 | sort -z | xargs -0 sha256sum) >"$work/$side/$name.sums"
    cp "$d/status" "$work/$side/$name.status"
}

# NAME SIM_OPTIONS KEL_ARGS...
scenarios=(
    "ir-learn||ir learn -o learned.kel"
    "ir-learn-raw|jitter=20,stretch=60,seed=7|ir learn --raw -o raw.kel"
    "ir-send||ir send learned.kel"
    "ir-send-raw-ch3|os_jitter=5,seed=3|ir send --channel 3 raw.kel"
    "sony-status|deck1=sony,deck1_time=0:10:00:00,deck1_status=6|deck status --channel 1"
    "panasonic-status|deck2=panasonic,deck2_time=1:02:03:04,deck2_status=8,deck_jitter_us=20,seed=5|deck status --channel 2"
    "sony-measure|deck1=sony,deck1_status=6,bus_latency_us=30,seed=2|deck measure --channel 1"
    "sony-play|deck1=sony,deck1_status=2,os_jitter=10,seed=4|deck cmd play --channel 1"
    "sony-rew|deck3=sony,deck3_status=6,deck3_accept=2,presses=0,seed=9|deck cmd rew --channel 3"
    "panasonic-play|deck2=panasonic,deck2_status=0,deck2_rate=60|deck cmd play --channel 2"
    "panasonic-ff|deck1=panasonic,deck1_status=8,deck1_ppm=300,deck_jitter_us=30,seed=6|deck cmd ff --channel 1"
    "sony-wait|deck1=sony,deck1_time=0:10:00:00,deck1_status=6|deck wait 0:10:01.00 --channel 1"
    "calibrate||calibrate"
    "calibrate-jitter|os_jitter=20,turns_per_ms=40000,reads_per_s=300000,seed=8|calibrate"
)

differ=0
for side in old new; do
    for s in "${scenarios[@]}"; do
        IFS='|' read -r name sim args <<<"$s"
        # shellcheck disable=SC2086
        run "$side" "$name" "$sim" $args
    done
    # The files the scenarios wrote for each other (the learned signals).
    (cd "$work/shared" && sha256sum ./*) >"$work/$side/shared.sums"
    rm -rf "$work/shared"
done
for s in "${scenarios[@]}"; do
    name=${s%%|*}
    if cmp -s "$work/old/$name.sums" "$work/new/$name.sums"; then
        printf '%-18s same (exit %s; %s)\n' "$name" "$(cat "$work/new/$name.status")" \
            "$(awk '{sub("^./", "", $2); printf "%s ", $2}' "$work/new/$name.sums")"
    else
        printf '%-18s DIFFERENT\n' "$name"
        diff "$work/old/$name.sums" "$work/new/$name.sums" | sed 's/^/    /'
        differ=1
    fi
done
if cmp -s "$work/old/shared.sums" "$work/new/shared.sums"; then
    printf '%-18s same\n' "learned files"
else
    printf '%-18s DIFFERENT\n' "learned files"
    differ=1
fi
exit $differ
