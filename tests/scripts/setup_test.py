#!/usr/bin/env python3
# SPDX-License-Identifier: GPL-2.0-or-later
"""scripts/setup.sh as users of several kinds meet it, with stand-ins for
id, dpkg, sudo and apt-get on a PATH of their own (so no package is ever
installed): a user without sudo is told what to do instead of meeting
"sudo: command not found"; apt-get's flood of progress lines stays out of
the output while its errors and warnings show; a failed install fails
set-up with apt-get's own words; nothing is run when nothing is missing.

Usage: setup_test.py SOURCE_DIR
"""
import os
import subprocess
import sys
import tempfile
from pathlib import Path

SETUP = Path(sys.argv[1]) / "scripts" / "setup.sh"
MISSING = ["lirc", "xauth"]

# What the script needs of the machine; sudo, apt-get, dpkg and id are
# the stand-ins' (or absent).
TOOLS = ["bash", "env", "dirname", "mktemp", "grep", "tail", "rm", "cat", "sed", "tr"]

DPKG = """#!/bin/sh
# dpkg -s PACKAGE: installed unless named in $MISSING
for p in $MISSING; do [ "$2" = "$p" ] && exit 1; done
exit 0
"""
ID = """#!/bin/sh
echo "$UID_NOW"
"""
SUDO = """#!/bin/sh
echo "sudo $*" >>"$CALLS"
exec "$@"
"""
APT_GET = """#!/bin/sh
echo "apt-get $*" >>"$CALLS"
case "$*" in *install*)
  i=0; while [ $i -lt 800 ]; do echo "Unpacking package-$i (1.0) ..."; i=$((i+1)); done
  echo "W: a warning of apt's own"
  [ -n "$APT_FAILS" ] && { echo "E: Unable to locate package lirc" >&2; exit 100; } ;;
esac
exit 0
"""


def run(tmp: Path, name: str, uid: int, sudo: bool, missing, apt_fails: bool):
    bin_dir = tmp / name
    bin_dir.mkdir()
    for tool in TOOLS:
        os.symlink(subprocess.run(["sh", "-c", f"command -v {tool}"], capture_output=True, text=True,
                                  check=True).stdout.strip(), bin_dir / tool)
    stand_ins = {"dpkg": DPKG, "id": ID, "apt-get": APT_GET}
    if sudo:
        stand_ins["sudo"] = SUDO
    for tool, text in stand_ins.items():
        (bin_dir / tool).write_text(text)
        (bin_dir / tool).chmod(0o755)
    calls = tmp / f"{name}.calls"
    env = {"PATH": str(bin_dir), "HOME": str(tmp), "TMPDIR": str(tmp), "CALLS": str(calls), "UID_NOW": str(uid),
           "MISSING": " ".join(missing)}
    if apt_fails:
        env["APT_FAILS"] = "1"
    r = subprocess.run([str(bin_dir / "bash"), str(SETUP)], env=env, capture_output=True, text=True, timeout=60)
    return r.returncode, r.stdout + r.stderr, calls.read_text() if calls.exists() else ""


def main():
    cases = [
        # name, uid, sudo there, missing, apt fails: exit status, what the output holds and lacks, apt run as
        ("user without sudo", 1000, False, MISSING, False,
         1, ["lirc xauth", "as root", "apt-get install lirc xauth"], ["command not found", "Unpacking"], None),
        ("user with sudo", 1000, True, MISSING, False,
         0, ["installing: lirc xauth", "W: a warning of apt's own"], ["Unpacking"], "sudo env DEBIAN_FRONTEND"),
        ("root", 0, False, MISSING, False,
         0, ["installing: lirc xauth"], ["Unpacking"], "apt-get install"),
        ("install fails", 0, False, MISSING, True,
         1, ["E: Unable to locate package lirc", "failed"], [], "apt-get install"),
        ("nothing missing", 1000, False, [], False,
         0, [], ["installing"], ""),
    ]
    failed = 0
    with tempfile.TemporaryDirectory() as tmp:
        for name, uid, sudo, missing, apt_fails, status, says, never, apt_as in cases:
            got_status, out, calls = run(Path(tmp), name.replace(" ", "_"), uid, sudo, missing, apt_fails)
            problems = [f"exit status {got_status}, expected {status}"] if got_status != status else []
            problems += [f"does not say {s!r}" for s in says if s not in out]
            problems += [f"says {s!r}" for s in never if s in out]
            if apt_as is None and calls:
                problems.append(f"ran {calls!r}")
            elif apt_as == "" and calls:
                problems.append(f"ran apt-get with nothing missing: {calls!r}")
            elif apt_as and apt_as not in calls:
                problems.append(f"did not run {apt_as!r}: {calls!r}")
            if got_status == 0 and len(out.splitlines()) > 20:
                problems.append(f"{len(out.splitlines())} lines of output")
            if problems:
                failed += 1
                print(f"--- {name}: " + "; ".join(problems) + f"\n{out[-2000:]}")
    print(f"set-up as {len(cases)} kinds of user: {failed} not as expected")
    sys.exit(1 if failed else 0)


if __name__ == "__main__":
    main()
