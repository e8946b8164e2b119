#!/usr/bin/env bash
# Installs what is missing, builds, and starts the demo window on the
# virtual interface box with a realistic IR receiver.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh
scripts/build.sh
export KEL_PORT="${KEL_PORT:-sim:stretch=60,jitter=20}"
if [[ -x build/bin/kel_demo ]]; then
  exec build/bin/kel_demo
else
  echo "the demo window is not built yet; the library is in build/bin/libkel_dll.so"
fi
