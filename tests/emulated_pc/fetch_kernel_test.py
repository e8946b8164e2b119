#!/usr/bin/env python3
# SPDX-License-Identifier: GPL-2.0-or-later
"""Which kernel the emulated PC gets: fetch_kernel.sh against a stand-in
package mirror (apt-get, apt-cache and sudo on PATH that serve small
packages built here), and the choice of run_emulated_pc.py that follows.

The pinned kernel comes first; when the mirror no longer has it, the
release's kernel (what linux-image-amd64 depends on) is taken and both
scripts say so; a kernel taken once is not fetched again; without either
on the mirror, set-up fails and says what to do.
"""
import os
import shutil
import subprocess
import sys
import tempfile
from pathlib import Path

HERE = Path(__file__).resolve().parent
sys.path.insert(0, str(HERE))
import run_emulated_pc  # noqa: E402

PIN = ("linux-image-6.1.0-58-amd64", "6.1.194-1")
RELEASE = ("linux-image-6.1.0-50-amd64", "6.1.176-1")

APT_GET = r"""#!/bin/sh
echo "apt-get $*" >>"$MIRROR/calls"
case "$1" in
  update) exit 0 ;;
  download) for a; do want="$a"; done
            deb="$MIRROR/$(echo "$want" | tr = _).deb"
            [ -f "$deb" ] || { echo "E: Version not found" >&2; exit 100; }
            cp "$deb" . ;;
esac
"""
APT_CACHE = r"""#!/bin/sh
echo "apt-cache $*" >>"$MIRROR/calls"
case "$1" in
  depends) [ -f "$MIRROR/meta" ] && { echo "$2"; echo "  Depends: $(cut -d' ' -f1 "$MIRROR/meta")"; } ;;
  policy) echo "$2:"; echo "  Installed: (none)"
          grep -q "^$2 " "$MIRROR/meta" 2>/dev/null && echo "  Candidate: $(cut -d' ' -f2 "$MIRROR/meta")" ;;
esac
exit 0
"""
SUDO = """#!/bin/sh
echo "sudo $*" >>"$MIRROR/calls"
exec "$@"
"""


def make_deb(mirror: Path, package: str, version: str) -> None:
    tree = mirror / "tree"
    shutil.rmtree(tree, ignore_errors=True)
    (tree / "DEBIAN").mkdir(parents=True)
    (tree / "boot").mkdir()
    (tree / "DEBIAN" / "control").write_text(
        f"Package: {package}\nVersion: {version}\nArchitecture: amd64\nMaintainer: t <t@t>\nDescription: t\n")
    (tree / "boot" / f"vmlinuz-{package.removeprefix('linux-image-')}").write_text(f"image of {package} {version}\n")
    subprocess.run(["dpkg-deb", "-Zgzip", "--build", str(tree), str(mirror / f"{package}_{version}.deb")],
                   check=True, capture_output=True)


def run_case(root: Path, name: str, on_mirror, meta, cache_before, expect):
    mirror = root / name / "mirror"
    bin_dir = root / name / "bin"
    cache = root / name / "cache"
    for d in (mirror, bin_dir, cache):
        d.mkdir(parents=True)
    for package, version in on_mirror:
        make_deb(mirror, package, version)
    if meta:
        (mirror / "meta").write_text(" ".join(meta) + "\n")
    for tool, text in (("apt-get", APT_GET), ("apt-cache", APT_CACHE), ("sudo", SUDO)):
        (bin_dir / tool).write_text(text)
        (bin_dir / tool).chmod(0o755)
    for file, text in cache_before.items():
        (cache / file).write_text(text)
    pin = root / name / "kernel.txt"
    pin.write_text(" ".join(PIN) + "\n")

    env = dict(os.environ, PATH=f"{bin_dir}:{os.environ['PATH']}", MIRROR=str(mirror))
    r = subprocess.run([str(HERE / "fetch_kernel.sh"), str(cache), str(pin)], env=env, capture_output=True,
                       text=True, timeout=120)
    out = r.stdout + r.stderr
    calls = (mirror / "calls").read_text() if (mirror / "calls").exists() else ""
    problems = []
    if r.returncode != expect["status"]:
        problems.append(f"exit status {r.returncode}, expected {expect['status']}")
    for part in expect.get("says", []):
        if part not in out:
            problems.append(f"does not say {part!r}")
    for part in expect.get("never_says", []):
        if part in out:
            problems.append(f"says {part!r}")
    if expect.get("no_download") and "download" in calls:
        problems.append(f"fetched again: {calls!r}")
    taken = expect.get("boots")
    if taken:
        try:
            image, which = run_emulated_pc.choose_kernel(cache, pin)
        except SystemExit:
            problems.append("run_emulated_pc.py finds no kernel")
        else:
            if image.read_text() != f"image of {taken[0]} {taken[1]}\n":
                problems.append(f"run_emulated_pc.py boots {image.read_text()!r}, not {taken}")
            for part in expect.get("test_says", []):
                if part not in which:
                    problems.append(f"run_emulated_pc.py says {which!r}, without {part!r}")
    if problems:
        print(f"--- {name}: " + "; ".join(problems) + f"\n{out}calls:\n{calls}")
    return not problems


def main():
    pin_text, release_text = " ".join(PIN), " ".join(RELEASE)
    record_release = (f"package={RELEASE[0]}\nversion={RELEASE[1]}\nimage=vmlinuz-6.1.0-50-amd64\n"
                      f"pin={pin_text}\ntaken=release\n")
    cases = [
        # name, on the mirror, linux-image-amd64 -> , in the cache before, what must happen
        ("pinned on the mirror", [PIN, RELEASE], RELEASE, {},
         {"status": 0, "never_says": ["not on the mirror"], "boots": PIN, "test_says": ["the pinned kernel"]}),
        ("pinned gone, release taken", [RELEASE], RELEASE, {},
         {"status": 0, "says": [f"{pin_text} is not on the mirror", f"uses {release_text}", "pin it"],
          "boots": RELEASE, "test_says": [release_text, "the release's kernel", f"the pinned {pin_text}"]}),
        ("release taken before", [RELEASE], RELEASE,
         {"kernel.txt": record_release, "vmlinuz-6.1.0-50-amd64": f"image of {release_text}\n"},
         {"status": 0, "says": [f"uses {release_text}"], "no_download": True, "boots": RELEASE}),
        ("the pin changed since", [PIN, RELEASE], RELEASE,
         {"kernel.txt": record_release.replace(pin_text, "linux-image-6.1.0-40-amd64 6.1.170-1"),
          "vmlinuz-6.1.0-50-amd64": f"image of {release_text}\n"},
         {"status": 0, "boots": PIN, "test_says": ["the pinned kernel"]}),
        ("a cache without a record", [], None, {"vmlinuz-6.1.0-58-amd64": f"image of {pin_text}\n"},
         {"status": 0, "no_download": True, "boots": PIN}),
        ("neither on the mirror", [], None, {},
         {"status": 1, "says": ["neither the pinned kernel", "tests/emulated_pc/kernel.txt"]}),
    ]
    with tempfile.TemporaryDirectory() as tmp:
        good = [run_case(Path(tmp), *case) for case in cases]
    print(f"{sum(good)} of {len(cases)} kernel choices as expected")
    sys.exit(0 if all(good) else 1)


if __name__ == "__main__":
    main()
