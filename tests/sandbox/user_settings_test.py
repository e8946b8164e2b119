#!/usr/bin/env python3
# SPDX-License-Identifier: GPL-2.0-or-later
"""The suite's tool tests pass for a user who keeps settings of unusual
values, and leave them as they were.

A home folder with a kel settings file (Drehungen = 39879, Anfragen =
299040, 60 fields per second, ...) stands in for the user's; the tests of
the kel tool and of the Python package are run from ctest's own list of
commands (ctest --show-only=json-v1: the command, its environment and
working directory), with HOME pointing there and no XDG_CONFIG_HOME, as a
user's shell would have it. Each must pass, and the file must be unchanged
byte for byte with nothing added beside it.

Usage: user_settings_test.py BUILD_DIR TEST_NAME_REGEX
"""
import json
import os
import re
import subprocess
import sys
import tempfile
from pathlib import Path

SETTINGS = (
    "Com = 1\nDrehungen = 39879\nAnfragen = 299040\nToleranz = 25\nImpulskorrektur = 140\n"
    "Lernmodus = 1\nBitversatz_1 = 7\nBitversatz_2 = 11\nHalbbildrate = 60\nIR_Sendekanal = 2\n"
)


def main():
    build, pattern = sys.argv[1], re.compile(sys.argv[2])
    listing = subprocess.run(["ctest", "--test-dir", build, "--show-only=json-v1"], check=True,
                             capture_output=True, text=True).stdout
    tests = [t for t in json.loads(listing)["tests"] if pattern.search(t["name"])]
    if not tests:
        sys.exit(f"FAILED: no test matches {pattern.pattern}")

    with tempfile.TemporaryDirectory(prefix="kel_user_home.") as home:
        settings = Path(home, ".config", "kel", "settings")
        settings.parent.mkdir(parents=True)
        settings.write_text(SETTINGS)
        env = {k: v for k, v in os.environ.items() if not k.startswith("XDG_") and k != "KEL_PORT"}
        env["HOME"] = home

        # The cases of one test program run in one go: the same command with
        # their filters joined.
        runs = {}
        for t in tests:
            cmd = t["command"]
            props = {p["name"]: p["value"] for p in t.get("properties", [])}
            key = tuple(a for a in cmd if not a.startswith("--gtest_filter="))
            filters = [a[len("--gtest_filter="):] for a in cmd if a.startswith("--gtest_filter=")]
            run = runs.setdefault(key, {"name": t["name"], "props": props, "filters": []})
            run["filters"] += filters
        failed = []
        for key, run in runs.items():
            props = run["props"]
            cmd = list(key) + ([f"--gtest_filter={':'.join(run['filters'])}"] if run["filters"] else [])
            run_env = dict(env)
            for item in props.get("ENVIRONMENT", []):
                name, _, value = item.partition("=")
                run_env[name] = value
            t = {"name": run["name"] if not run["filters"] else f"{len(run['filters'])} cases of {key[1]}"}
            r = subprocess.run(cmd, env=run_env, cwd=props.get("WORKING_DIRECTORY", build),
                               capture_output=True, text=True, timeout=600)
            skipped = r.returncode == props.get("SKIP_RETURN_CODE")
            if r.returncode != 0 and not skipped:
                failed.append(t["name"])
                print(f"--- {t['name']} failed ({r.returncode}):\n{r.stdout[-3000:]}{r.stderr[-3000:]}")

        print(f"{len(tests)} tests in {len(runs)} runs with the user's settings in {settings}: {len(failed)} failed")
        if settings.read_text() != SETTINGS:
            failed.append("the user's settings file changed")
        left = sorted(str(p.relative_to(home)) for p in Path(home).rglob("*"))
        if left != [".config", ".config/kel", ".config/kel/settings"]:
            failed.append(f"files added to the user's home: {left}")
    if failed:
        sys.exit("FAILED: " + "; ".join(failed))


if __name__ == "__main__":
    main()
