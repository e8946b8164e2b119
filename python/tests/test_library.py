# SPDX-License-Identifier: GPL-2.0-or-later
"""Finding the library, and installing the package with pip."""

from __future__ import annotations

import os
import shutil
import subprocess
import sys
import textwrap
from pathlib import Path


from conftest import PACKAGE_ROOT

LIB = Path(os.environ["KEL_LIB"]).resolve()
# The dynamic loader (the build names it). The probes run through it with
# its cache off, so that a kel installed on the machine (/usr/local and
# ldconfig) does not stand in for "not on the system's library path"; only
# the loader's own folders are still searched.
LOADER = os.environ.get("KEL_DYNAMIC_LOADER")


def loader_folders() -> list:
    """The folders the dynamic loader searches without its cache."""
    if not LOADER:
        return []
    out = subprocess.run([LOADER, "--help"], capture_output=True, text=True, timeout=60).stdout
    return [line.split()[0] for line in out.splitlines() if line.endswith("(system search path)")]

# Imports the package, makes a first call and prints the outcome.
PROBE = textwrap.dedent(
    """
    import kel
    try:
        print("loaded", kel.library_path())
    except kel.LibraryNotFoundError as e:
        print("failed", e)
    """
)


def probe(env_changes: dict, package_parent: Path = PACKAGE_ROOT) -> str:
    env = {k: v for k, v in os.environ.items() if k not in ("KEL_LIB", "LD_LIBRARY_PATH")}
    env.update({k: v for k, v in env_changes.items() if v is not None})
    env["PYTHONPATH"] = str(package_parent)
    command = [LOADER, "--inhibit-cache"] if LOADER else []
    r = subprocess.run(
        command + [sys.executable, "-c", PROBE], env=env, cwd=package_parent, capture_output=True, text=True,
        timeout=60,
    )
    assert r.returncode == 0, r.stderr
    return r.stdout


def test_where_the_library_is_looked_for(tmp_path):
    # A copy of the package with no library beside it.
    bare = tmp_path / "bare"
    shutil.copytree(PACKAGE_ROOT / "kel", bare / "kel", ignore=shutil.ignore_patterns("__pycache__", "*.so"))
    empty = tmp_path / "empty"
    empty.mkdir()
    with_lib = tmp_path / "with_lib"
    with_lib.mkdir()
    shutil.copy(LIB, with_lib / "libkel_dll.so")
    beside = tmp_path / "beside"
    shutil.copytree(bare, beside)
    shutil.copy(LIB, beside / "kel" / "libkel_dll.so")
    foreign = next(Path(p) for p in ("/lib/x86_64-linux-gnu/libm.so.6", "/usr/lib/x86_64-linux-gnu/libm.so.6",
                                     "/lib64/libm.so.6") if Path(p).exists())
    # A copy in the loader's own folders is found last; none is the rule.
    system_copy = any((Path(d) / "libkel_dll.so").exists() for d in loader_folders())
    nothing_found = (["loaded libkel_dll.so"] if system_copy else
                     ["failed", f"{bare / 'kel' / 'libkel_dll.so'}:", f"{bare / 'libkel_dll.so'}:",
                      "libkel_dll.so on the system's library path", "KEL_LIB=build/bin/libkel_dll.so"])

    cases = [
        # KEL_LIB, package, what the probe must print. A KEL_LIB that does
        # not load never falls back to another copy.
        (str(tmp_path / "nowhere" / "libkel_dll.so"), beside,
         ["failed", f"{tmp_path / 'nowhere' / 'libkel_dll.so'}:", "KEL_LIB is set, so only it is tried"]),
        (str(empty), bare, ["failed", f"{empty / 'libkel_dll.so'}:"]),
        (str(with_lib), bare, [f"loaded {with_lib / 'libkel_dll.so'}"]),
        (str(foreign), bare, ["failed", "lacks KEL_get_Fehler"]),
        (None, beside, [f"loaded {beside / 'kel' / 'libkel_dll.so'}"]),
        (None, bare, nothing_found),
    ]
    for kel_lib, package, expected in cases:
        out = probe({"KEL_LIB": kel_lib}, package)
        for part in expected:
            assert part in out, (kel_lib, package, out)
    # The system's library path is searched last.
    out = probe({"LD_LIBRARY_PATH": str(with_lib)}, bare)
    assert out.strip() == "loaded libkel_dll.so"


INSTALLED_SESSION = textwrap.dedent(
    """
    import kel, sys
    from pathlib import Path
    out = Path(sys.argv[1])
    with kel.use_virtual_box(ir_out=out):
        learned = kel.ir.learn()
        learned.command.send()
    kel.edit._load_engine()  # the edit engine came along beside the library
    print(kel.library_path())
    print(learned.clean, out.read_text().count("pulse"))
    """
)


def test_pip_installs_into_a_venv_without_an_index(tmp_path):
    venv = tmp_path / "venv"
    subprocess.run([sys.executable, "-m", "venv", "--system-site-packages", str(venv)], check=True, timeout=300)
    python = venv / "bin" / "python"
    # Build from a copy, so the source tree stays clean; KEL_LIB names the library to bundle.
    src = tmp_path / "src"
    shutil.copytree(PACKAGE_ROOT, src, ignore=shutil.ignore_patterns("__pycache__", "tests"))
    # Without a built library (no KEL_LIB, no build/bin beside the copy), or
    # without the edit engine beside it (a build of the library alone), the
    # install fails at once, saying what to do, and installs nothing.
    lone = tmp_path / "lone"
    lone.mkdir()
    shutil.copy(LIB, lone / "libkel_dll.so")
    site = Path(subprocess.run([str(python), "-c", "import sysconfig; print(sysconfig.get_path('purelib'))"],
                               capture_output=True, text=True, check=True).stdout.strip())
    assert str(site).startswith(str(venv)), site
    for kel_lib, expected in [(None, "Build the library first"),
                              (str(lone), f"no edit engine {lone / 'libkel_edit.so'}")]:
        env = {k: v for k, v in os.environ.items() if k != "KEL_LIB"}
        env.update(PIP_NO_INDEX="1", PIP_DISABLE_PIP_VERSION_CHECK="1", **({"KEL_LIB": kel_lib} if kel_lib else {}))
        r = subprocess.run([str(python), "-m", "pip", "install", str(src)], env=env, capture_output=True,
                           text=True, timeout=300)
        assert r.returncode != 0, r.stdout + r.stderr
        assert expected in r.stdout + r.stderr, r.stdout + r.stderr
        # Nothing came into the venv (a kel installed on the machine, which
        # the venv sees through its system site-packages, is not the venv's).
        assert not [p.name for p in site.glob("kel*")], f"a package was installed without {expected}"

    env = dict(os.environ, KEL_LIB=str(LIB), PIP_NO_INDEX="1", PIP_DISABLE_PIP_VERSION_CHECK="1")
    r = subprocess.run([str(python), "-m", "pip", "install", str(src)], env=env, capture_output=True, text=True,
                       timeout=300)
    assert r.returncode == 0, r.stdout + r.stderr

    # The installed package runs anywhere, on the library installed beside it.
    env = {k: v for k, v in os.environ.items() if k not in ("KEL_LIB", "LD_LIBRARY_PATH", "PYTHONPATH")}
    r = subprocess.run([str(python), "-c", INSTALLED_SESSION, str(tmp_path / "sent.txt")], env=env, cwd=tmp_path,
                       capture_output=True, text=True, timeout=120)
    assert r.returncode == 0, r.stderr
    path, outcome = r.stdout.splitlines()
    assert path.startswith(str(venv)) and path.endswith("site-packages/kel/libkel_dll.so")
    clean, pulses = outcome.split()
    assert clean == "True"
    assert int(pulses) > 30
