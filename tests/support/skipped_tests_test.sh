#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-2.0-or-later
# The skipped hardware test, as ctest runs it without a port to reach: the
# summary of scripts/test.sh (skipped_tests.py on ctest's JUnit file) names
# it and says why, in the test's own words.
# Usage: skipped_tests_test.sh BUILD_DIR SKIPPED_TESTS_PY
set -euo pipefail
build="${1:?usage: skipped_tests_test.sh BUILD_DIR SKIPPED_TESTS_PY}"
summary="${2:?}"
fail() { echo "FAILED: $*" >&2; exit 1; }
junit="${TMPDIR:-/tmp}/skipped.xml"
name=HardwarePort.RefusedPortAccessIsCode3AndProcessLives
env -u KEL_TEST_HARDWARE ctest --test-dir "$build" -R "^$name\$" --output-junit "$junit" >/dev/null ||
  fail "ctest -R $name"
got="$(python3 "$summary" "$junit")"
echo "$got"
grep -q "^	$name: reaches a real I/O port: set KEL_TEST_HARDWARE=hw:comN=0xADDR to allow one$" <<<"$got" ||
  fail "the summary does not say why $name skipped"
