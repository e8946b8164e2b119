#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-2.0-or-later
# A window program started where no window can open: it says there is no
# display and how to run it (its script, xvfb-run), and ends with status 1,
# not with the window system's abort; its help needs no display.
# Usage: no_display_test.sh PROGRAM SCRIPT [ARGS...]
set -uo pipefail
program=$1 script=$2
shift 2
fail=0
err=$(mktemp)
trap 'rm -f "$err"' EXIT

# A display number that no server serves.
n=31999
while [ -e "/tmp/.X11-unix/X$n" ]; do n=$((n + 1)); done

check() {  # WHAT WORDS... ; runs the program with the environment given before
  local what=$1
  shift
  if [ "$status" -ne 1 ]; then
    echo "FAIL $what: status $status, not 1"; cat "$err"; fail=1
  fi
  for words in "there is no display to open the window on" "$script runs it without one" \
               "xvfb-run -a $program" "$@"; do
    grep -qF -- "$words" "$err" || { echo "FAIL $what: no \"$words\""; cat "$err"; fail=1; }
  done
  if grep -qF "Reinstalling the application" "$err"; then
    echo "FAIL $what: the window system's advice"; cat "$err"; fail=1
  fi
}

env -u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM KEL_PORT=sim timeout 60 "$program" "$@" 2>"$err" >/dev/null
status=$?
check "without DISPLAY" "neither DISPLAY nor WAYLAND_DISPLAY is set"

env -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM DISPLAY=":$n" KEL_PORT=sim timeout 60 "$program" "$@" 2>"$err" >/dev/null
status=$?
check "DISPLAY=:$n that nothing serves" "does not answer"

env -u DISPLAY -u WAYLAND_DISPLAY QT_QPA_PLATFORM=xcb KEL_PORT=sim timeout 60 "$program" "$@" 2>"$err" >/dev/null
status=$?
check "QT_QPA_PLATFORM=xcb without DISPLAY" "the platform is xcb and DISPLAY is not set"

exit $fail
