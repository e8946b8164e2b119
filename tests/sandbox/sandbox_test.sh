#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-2.0-or-later
# The test set-up itself: every test of the suite runs inside
# kel_test_sandbox; the sandbox gives each run a fresh HOME, XDG folders and
# TMPDIR and removes them; it stops any process that opens an I/O port that
# KEL_TEST_HARDWARE does not name; and the test programs that choose the
# port backend make no ioperm or iopl call at all (strace).
# Usage: sandbox_test.sh BUILD_DIR SANDBOX PROBE PROGRAM...
set -euo pipefail
build="${1:?usage: sandbox_test.sh BUILD_DIR SANDBOX PROBE PROGRAM...}"
sandbox="${2:?}"
probe="${3:?}"
shift 3
fail() { echo "FAILED: $*" >&2; exit 1; }
work="$(mktemp -d "${TMPDIR:-/tmp}/kel_sandbox_test.XXXXXX")"
# The sandbox of this test lets its probe's ports through (see CMake); the
# sandboxes started here get KEL_TEST_HARDWARE only where a case names it.
unset KEL_TEST_HARDWARE
trap 'rm -rf "$work"' EXIT

# 1. Every test of the suite, as ctest would run it, starts with the sandbox.
ctest --test-dir "$build" --show-only=json-v1 >"$work/tests.json" || fail "ctest --show-only"
python3 - "$work/tests.json" "$sandbox" <<'PY' || fail "tests outside the sandbox (above)"
import json, sys
tests = json.load(open(sys.argv[1]))["tests"]
outside = [t["name"] for t in tests if not t.get("command") or t["command"][0] != sys.argv[2]]
print(f"{len(tests)} tests listed; outside the sandbox: {outside or 'none'}")
sys.exit(1 if outside or not tests else 0)
PY

# 2. A fresh home and temporary folder for every run, removed at its end,
#    and no KEL_PORT of the user's.
first="$(KEL_PORT=hw HOME="$work" "$sandbox" "$probe" env)"
second="$("$sandbox" "$probe" env)"
mapfile -t a <<<"$first"
mapfile -t b <<<"$second"
[[ "${a[0]}" != "$work" && "${a[0]}" != "${b[0]}" ]] || fail "HOME not fresh: ${a[0]} / ${b[0]}"
[[ "${a[1]}" == "${a[0]}/.config" ]] || fail "XDG_CONFIG_HOME ${a[1]} is not in HOME ${a[0]}"
[[ "${a[2]}" != /tmp && "${a[2]}" != "${b[2]}" ]] || fail "TMPDIR not fresh: ${a[2]} / ${b[2]}"
[[ "${a[3]}" == "-" ]] || fail "KEL_PORT reached the test: ${a[3]}"
[[ ! -e "${a[0]}" && ! -e "${a[2]}" ]] || fail "the run's folders were left behind"
"$sandbox" sh -c '[ -z "$(ls -A "$XDG_CONFIG_HOME")" ]' || fail "XDG_CONFIG_HOME not empty"

# 3. Port access: nothing without KEL_TEST_HARDWARE; with it, the eight
#    registers of the ports named and nothing else. The probe's ioperm only
#    drops a grant, so no case touches a port.
expect() {  # expect pass|stop KEL_TEST_HARDWARE ARGS...
  local want="$1" hw="$2" status=0
  shift 2
  KEL_TEST_HARDWARE="$hw" "$sandbox" "$probe" "$@" >"$work/out" 2>&1 || status=$?
  case "$want" in
    pass) [[ $status -eq 0 ]] || { cat "$work/out"; fail "KEL_TEST_HARDWARE='$hw' $*: stopped ($status)"; } ;;
    stop) [[ $status -eq 159 ]] && grep -q "KEL_TEST_HARDWARE does not name" "$work/out" ||
            { cat "$work/out"; fail "KEL_TEST_HARDWARE='$hw' $*: not stopped ($status)"; } ;;
  esac
}
expect stop "" ioperm 0x3F8
expect stop "" ioperm 0x2F8
expect stop "" iopl
expect pass "hw:com2=0x2F8" ioperm 0x2F8
expect stop "hw:com2=0x2F8" ioperm 0x3F8
expect stop "hw:com2=0x2F8" ioperm 0x2F9
expect stop "hw:com2=0x2F8" ioperm 0x2F0
expect stop "hw:com2=0x2F8" iopl
expect pass "hw:com2=0x2F8,com5=0xE800" ioperm 0xE800
status=0
KEL_TEST_HARDWARE=com2 "$sandbox" "$probe" env >"$work/out" 2>&1 || status=$?
[[ $status -eq 125 ]] || fail "a bad KEL_TEST_HARDWARE was taken ($status)"

# 4. The programs that choose the port backend, traced: no ioperm, no iopl.
if ! command -v strace >/dev/null; then
  fail "strace is missing (scripts/setup.sh --test installs it)"
fi
for program in "$@"; do
  log="$work/$(basename "$program").strace"
  strace -f --seccomp-bpf -qq -e trace=ioperm,iopl -o "$log" "$sandbox" "$program" >"$work/run.log" 2>&1 ||
    { tail -n 30 "$work/run.log"; fail "$program failed under strace"; }
  if grep -E "ioperm|iopl|SIGSYS" "$log"; then
    fail "$program called ioperm or iopl (above)"
  fi
  echo "$(basename "$program"): no ioperm, no iopl"
done
echo "every test runs in the sandbox; no port reached"
