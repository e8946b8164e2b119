# SPDX-License-Identifier: GPL-2.0-or-later
# What the tests of scripts/demo.sh and scripts/panel.sh share; sourced,
# with `set -euo pipefail` on.

fail() { echo "FAILED: $*" >&2; exit 1; }

# run_without_display SCRIPT BUILD_DIR: runs SCRIPT --no-setup as a user
# without a display would, building into BUILD_DIR with the user's
# CMAKE_BUILD_PARALLEL_LEVEL jobs (two when it is not set); its
# output (build lines left out) is printed and kept in $log. Fails when the
# script fails or does not say that there is no display.
run_without_display() {
  log="$(env -u DISPLAY -u WAYLAND_DISPLAY -u KEL_PORT KEL_BUILD_DIR="$2" CMAKE_BUILD_PARALLEL_LEVEL="${CMAKE_BUILD_PARALLEL_LEVEL:-2}" \
    "$1" --no-setup 2>&1)" ||
    { echo "$log"; fail "$1 ended with $?"; }
  echo "$log" | grep -v '^\[ *[0-9]*%\]'
  grep -q "^No display: " <<<"$log" || fail "no line about the missing display"
}

# expect_picture FILE: the output names FILE as the window's picture and
# FILE is a PNG picture.
expect_picture() {
  grep -q "^Picture of the window: $1$" <<<"$log" || fail "no picture named"
  [[ "$(head -c 8 "$1" | od -An -tx1 | tr -d ' \n')" == "89504e470d0a1a0a" ]] || fail "$1 is not a PNG picture"
}
