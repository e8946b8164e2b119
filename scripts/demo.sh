#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-2.0-or-later
# Installs what is missing for running (scripts/setup.sh, not the test
# toolchain), builds the library, the demo window, the kel tool and the
# edit engine of the Python package (only those), and starts the window on the virtual interface box with a
# realistic IR receiver. What the window sends goes to build/demo/ir_out.txt
# (LIRC mode2 text), so that "IR_Senden" leaves something to look at.
#
# Without a display the window runs under Xvfb instead: it learns and sends
# the box's sample key, and the script prints the learned list, the signal
# sent and where the picture of the window is.
#
# Usage: scripts/demo.sh [--no-setup]
#   --no-setup  skip the installation step (scripts/setup.sh)
# KEL_BUILD_DIR names the build folder (default: build); KEL_PORT, when
# set, replaces the virtual box's settings; CMAKE_BUILD_PARALLEL_LEVEL,
# when set, the number of build jobs (default: all cores).
set -euo pipefail
cd "$(dirname "$0")/.."
setup=1
case "${1:-}" in
  "") ;;
  --no-setup) setup=0 ;;
  *) echo "usage: scripts/demo.sh [--no-setup]" >&2; exit 2 ;;
esac
build="${KEL_BUILD_DIR:-build}"
out="$build/demo"

source scripts/window_common.sh
headless=0
window_has_display || headless=1

targets=(kel_demo kel kel_edit kel_ir)
((headless)) && targets+=(kel_demo_screenshot)
window_build "$setup" "$build" "${targets[@]}"

mkdir -p "$out"
rm -f "$out/ir_out.txt"
export KEL_PORT="${KEL_PORT:-sim:stretch=60,jitter=20,ir_out=$out/ir_out.txt}"

if ((!headless)); then
  echo "kel_demo on KEL_PORT=$KEL_PORT; what the window sends goes to $out/ir_out.txt"
  exec "$build/bin/kel_demo"
fi

echo "No display: the demo window runs under Xvfb, learns and sends the sample key of the virtual box."
window_runtime_dir "$out"
xvfb-run -a -s "-screen 0 640x480x24" \
  "$build/bin/kel_demo_screenshot" --send --list "$out/kel_demo.png" >"$out/list.txt"
echo "Learned list (value - position; position 0 is the repetitions):"
sed 's/^/  /' "$out/list.txt"
if [[ -s "$out/ir_out.txt" ]]; then
  echo "Signal sent ($out/ir_out.txt; +pulse -pause in microseconds):"
  awk '{ printf "%s%s%s", (NR % 10 == 1 ? "  " : " "), ($1 == "pulse" ? "+" : "-"), $2;
         if (NR % 10 == 0) printf "\n" } END { if (NR % 10) printf "\n" }' "$out/ir_out.txt"
else
  echo "Signal sent: not recorded (KEL_PORT=$KEL_PORT has no ir_out)"
fi
echo "Picture of the window: $out/kel_demo.png"
