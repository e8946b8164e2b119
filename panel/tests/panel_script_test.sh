#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-2.0-or-later
# scripts/panel.sh as it runs for a user without a display: it says so,
# ends with 0, shows three live decks of the virtual box (Sony, Panasonic,
# Sony; the first two running) and leaves a picture of the window.
#
# The script builds into a folder of its own (PANEL_BUILD_DIR, shared with
# the demo script's test and kept between runs) with its installation step
# skipped (--no-setup): the build under test is never touched.
# Usage: panel_script_test.sh SOURCE_DIR PANEL_BUILD_DIR
set -euo pipefail
src="${1:?usage: panel_script_test.sh SOURCE_DIR PANEL_BUILD_DIR}"
panel="${2:?}"
fail() { echo "FAILED: $*" >&2; exit 1; }

rm -f "$panel/panel/kel_panel.png"
log="$(env -u DISPLAY -u WAYLAND_DISPLAY -u KEL_PORT KEL_BUILD_DIR="$panel" CMAKE_BUILD_PARALLEL_LEVEL=2 \
  "$src/scripts/panel.sh" --no-setup 2>&1)" ||
  { echo "$log"; fail "scripts/panel.sh ended with $?"; }
echo "$log" | grep -v '^\[ *[0-9]*%\]'
grep -q "^No display: " <<<"$log" || fail "no line about the missing display"
grep -Eq "^  deck 1: Sony +0:10:0[0-9]\.[0-9]{2} play \(06\) running$" <<<"$log" || fail "deck 1 is not a live Sony deck"
grep -Eq "^  deck 2: Panasonic +0:20:0[0-9]\.[0-9]{2} play \(08\) running$" <<<"$log" || fail "deck 2 is not a live Panasonic deck"
grep -Eq "^  deck 3: Sony +1:00:00\.00 stop \(02\)$" <<<"$log" || fail "deck 3 is not a stopped Sony deck"
grep -q "^Picture of the window: $panel/panel/kel_panel.png$" <<<"$log" || fail "no picture named"
[[ "$(head -c 8 "$panel/panel/kel_panel.png" | od -An -tx1 | tr -d ' \n')" == "89504e470d0a1a0a" ]] ||
  fail "$panel/panel/kel_panel.png is not a PNG picture"
