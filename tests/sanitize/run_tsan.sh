#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-2.0-or-later
# Builds the threads test with ThreadSanitizer into BUILD_DIR and runs it.
# A data race or a lock-order problem fails the test. Exits 77 (skipped)
# when this machine cannot run ThreadSanitizer programs at all.
# Usage: run_tsan.sh BUILD_DIR
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
build="${1:?usage: run_tsan.sh BUILD_DIR}"

cmake -S "$here" -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$build" -j"${CMAKE_BUILD_PARALLEL_LEVEL:-2}"

# Some kernels place memory where ThreadSanitizer cannot work; its runtime
# then stops before main with "unexpected memory mapping".
export TSAN_OPTIONS="halt_on_error=1:second_deadlock_stack=1:${TSAN_OPTIONS:-}"
status=0
"$build/threads_test" >"$build/threads_test.log" 2>&1 || status=$?
if [[ $status -ne 0 ]] && grep -q "unexpected memory mapping" "$build/threads_test.log"; then
  echo "SKIPPED: ThreadSanitizer cannot run on this kernel's memory layout"
  exit 77
fi
tail -n 60 "$build/threads_test.log"
exit $status
