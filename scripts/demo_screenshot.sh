#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-2.0-or-later
# Renews docs/demo.png: the demo window under Xvfb after one learn on the
# virtual box with a realistic receiver.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh
cmake -S . -B build -DKEL_WERROR=ON >/dev/null
cmake --build build -j"${CMAKE_BUILD_PARALLEL_LEVEL:-2}" --target kel_demo_screenshot
KEL_PORT="${KEL_PORT:-sim:stretch=60,jitter=20,seed=1}" \
  xvfb-run -a -s "-screen 0 640x480x24" build/bin/kel_demo_screenshot docs/demo.png
echo "wrote docs/demo.png"
