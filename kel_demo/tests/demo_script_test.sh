#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-2.0-or-later
# scripts/demo.sh as it runs for a user without a display: it says so, ends
# with 0, prints the learned list and the signal sent, leaves a picture of
# the window, and builds the kel tool and the Python package's edit engine
# for the README's examples.
#
# The script builds into a folder of its own (DEMO_BUILD_DIR, kept between
# runs so that later runs build little) with its installation step skipped
# (--no-setup): the build under test is never configured or built again
# while other tests run from it, which the test checks.
# Usage: demo_script_test.sh SOURCE_DIR BUILD_DIR DEMO_BUILD_DIR
set -euo pipefail
src="${1:?usage: demo_script_test.sh SOURCE_DIR BUILD_DIR DEMO_BUILD_DIR}"
build="${2:?}"
demo="${3:?}"
source "$src/tests/support/window_script_test.sh"

# What configuring or building the build under test would change.
snapshot() {
  (cd "$build" && find . bin -maxdepth 1 -type f \( -path './bin/*' -o -name CMakeCache.txt -o -name Makefile \
    -o -name build.ninja \) -printf '%p %s %T@\n' | sort)
}
before="$(snapshot)"

rm -f "$demo/demo/kel_demo.png"
run_without_display "$src/scripts/demo.sh" "$demo"
# The sample key learned cleaned: repetitions first, then its lengths.
grep -Eq "^  [1-9][0-9]* - 0$" <<<"$log" || fail "no learned list"
grep -Eq "^  [1-9][0-9]* - 1$" <<<"$log" || fail "the learned list holds no lengths"
grep -Eq "^  .*\+[0-9]+ -[0-9]+ \+[0-9]+" <<<"$log" || fail "no signal sent"
expect_picture "$demo/demo/kel_demo.png"
# The README's examples run the tool from the same build, and install the
# Python package from it, which carries the edit engine.
"$demo/bin/kel" --version | grep -q "^kel " || fail "the demo built no kel tool"
[[ -f "$demo/bin/libkel_edit.so" ]] || fail "the demo built no edit engine for the Python package"

[[ "$(snapshot)" == "$before" ]] || {
  diff <(echo "$before") <(snapshot) || true
  fail "the build under test ($build) changed"
}
echo "the build under test is unchanged"
