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
source "$src/tests/support/window_script_test.sh"

rm -f "$panel/panel/kel_panel.png"
run_without_display "$src/scripts/panel.sh" "$panel"
grep -Eq "^  deck 1: Sony +0:10:0[0-9]\.[0-9]{2} play \(06\) running$" <<<"$log" || fail "deck 1 is not a live Sony deck"
grep -Eq "^  deck 2: Panasonic +0:20:0[0-9]\.[0-9]{2} play \(08\) running$" <<<"$log" || fail "deck 2 is not a live Panasonic deck"
grep -Eq "^  deck 3: Sony +1:00:00\.00 stop \(02\)$" <<<"$log" || fail "deck 3 is not a stopped Sony deck"
expect_picture "$panel/panel/kel_panel.png"
