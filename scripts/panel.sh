#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-2.0-or-later
# Installs what is missing for running (scripts/setup.sh, not the test
# toolchain), builds the library and the deck panel (only those), and
# starts the panel on the virtual interface box with three decks: a Sony
# deck playing on channel 1, a Panasonic deck playing on channel 2 and a
# Sony deck stopped on channel 3.
#
# Without a display the panel runs under Xvfb instead: after a few seconds
# the script prints what each row shows and where the picture of the
# window is.
#
# Usage: scripts/panel.sh [--no-setup] [--sim=OPTIONS]
#   --no-setup     skip the installation step (scripts/setup.sh)
#   --sim=OPTIONS  the virtual box's options (docs/sim.md); without deckN=
#                  options the three decks above are added
# KEL_BUILD_DIR names the build folder (default: build);
# CMAKE_BUILD_PARALLEL_LEVEL, when set, the number of build jobs (default:
# all cores).
set -euo pipefail
cd "$(dirname "$0")/.."
setup=1
sim=--sim
for a in "$@"; do
  case "$a" in
    --no-setup) setup=0 ;;
    --sim=*) sim="$a" ;;
    *) echo "usage: scripts/panel.sh [--no-setup] [--sim=OPTIONS]" >&2; exit 2 ;;
  esac
done
build="${KEL_BUILD_DIR:-build}"
out="$build/panel"

source scripts/window_common.sh
headless=0
window_has_display || headless=1

window_build "$setup" "$build" kel_panel kel_dll

if ((!headless)); then
  echo "kel_panel $sim"
  exec "$build/bin/kel_panel" "$sim"
fi

echo "No display: the deck panel runs under Xvfb for a few seconds on the virtual box."
mkdir -p "$out"
window_runtime_dir "$out"
xvfb-run -a -s "-screen 0 1280x720x24" \
  "$build/bin/kel_panel" "$sim" --screenshot "$out/kel_panel.png" --after 4000 >"$out/rows.txt"
echo "What the rows show after four seconds:"
sed 's/^/  /' "$out/rows.txt"
echo "Picture of the window: $out/kel_panel.png"
