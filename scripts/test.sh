#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-2.0-or-later
# Installs what is missing (for running and for testing), builds, and runs
# every test; after ctest's summary, says why each skipped test skipped.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh --test
# The suite runs on a Release build; a test of it builds Debug as well
# (tests/build_types), both with warnings as errors.
scripts/build.sh -DKEL_BUILD_TESTS=ON -DCMAKE_BUILD_TYPE=Release
junit="$PWD/build/Testing/suite.xml"
rm -f "$junit"
status=0
ctest --test-dir build --output-on-failure -j"${CTEST_PARALLEL_LEVEL:-$(nproc)}" --output-junit "$junit" || status=$?
[[ -f "$junit" ]] && python3 tests/support/skipped_tests.py "$junit"
exit "$status"
