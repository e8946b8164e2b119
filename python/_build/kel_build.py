# SPDX-License-Identifier: GPL-2.0-or-later
"""The build backend of the kel package, with nothing but the standard library.

pip builds a package in an isolated environment and fetches the backend
named in pyproject.toml from a package index; this backend lives in the
source tree and needs nothing, so ``pip install ./python`` works on a
machine without any index.

The wheel holds the package and a copy of the built library beside it
(``kel/libkel_dll.so``, and from beside the library the edit engine of
``kel.edit``, ``kel/libkel_edit.so``, and the handset protocols of
``kel.ir``, ``kel/libkel_ir.so``), so that the installed
package runs without KEL_LIB. The library is taken from KEL_LIB at build
time (the file or its directory), else from ``build/bin/libkel_dll.so`` of
the source tree; without it, or without the two beside it, building the
wheel fails and says what to build first, rather than install a package
that fails at its first call.
"""

from __future__ import annotations

import base64
import hashlib
import io
import os
import re
import sys
import sysconfig
import tarfile
import time
import zipfile
from pathlib import Path
from typing import Dict, List, Optional, Tuple

ROOT = Path(__file__).resolve().parent.parent
LIBRARY_NAME = "libkel_dll.so"
ENGINE_NAME = "libkel_edit.so"
PROTOCOLS_NAME = "libkel_ir.so"


def _project() -> Tuple[str, str, str]:
    """Name, version and description from pyproject.toml."""
    text = (ROOT / "pyproject.toml").read_text(encoding="utf-8")
    try:
        import tomllib

        p = tomllib.loads(text)["project"]
        return p["name"], p["version"], p.get("description", "")
    except ImportError:
        values = dict(re.findall(r'^(name|version|description)\s*=\s*"([^"]*)"', text, re.M))
        return values["name"], values["version"], values.get("description", "")


def _metadata() -> str:
    name, version, description = _project()
    return (
        "Metadata-Version: 2.1\n"
        f"Name: {name}\n"
        f"Version: {version}\n"
        f"Summary: {description}\n"
        "Requires-Python: >=3.8\n"
    )


def _library() -> Optional[Path]:
    env = os.environ.get("KEL_LIB")
    if env:
        p = Path(env)
        p = p / LIBRARY_NAME if p.is_dir() else p
        if not p.is_file():
            raise RuntimeError(f"KEL_LIB={env}: there is no library file {p}")
        return p
    built = ROOT.parent / "build" / "bin" / LIBRARY_NAME
    return built if built.is_file() else None


def _platform_tag() -> str:
    return re.sub(r"[-.]", "_", sysconfig.get_platform())


def _record_line(arcname: str, data: bytes) -> str:
    digest = base64.urlsafe_b64encode(hashlib.sha256(data).digest()).rstrip(b"=").decode()
    return f"{arcname},sha256={digest},{len(data)}"


def _write_wheel(wheel_directory: str, files: Dict[str, bytes], pure: bool) -> str:
    name, version, _ = _project()
    tag = "py3-none-any" if pure else f"py3-none-{_platform_tag()}"
    dist_info = f"{name}-{version}.dist-info"
    files = dict(files)
    files[f"{dist_info}/METADATA"] = _metadata().encode()
    files[f"{dist_info}/WHEEL"] = (
        "Wheel-Version: 1.0\n"
        "Generator: kel_build\n"
        f"Root-Is-Purelib: {'true' if pure else 'false'}\n"
        f"Tag: {tag}\n"
    ).encode()
    record = [_record_line(arc, data) for arc, data in files.items()]
    record.append(f"{dist_info}/RECORD,,")
    files[f"{dist_info}/RECORD"] = ("\n".join(record) + "\n").encode()

    filename = f"{name}-{version}-{tag}.whl"
    with zipfile.ZipFile(Path(wheel_directory) / filename, "w", zipfile.ZIP_DEFLATED) as z:
        for arc, data in files.items():
            info = zipfile.ZipInfo(arc, date_time=(2020, 1, 1, 0, 0, 0))
            info.external_attr = (0o755 if arc.endswith(".so") else 0o644) << 16
            info.compress_type = zipfile.ZIP_DEFLATED
            z.writestr(info, data)
    return filename


def _package_files() -> Dict[str, bytes]:
    files = {}
    for p in sorted((ROOT / "kel").rglob("*")):
        if p.is_file() and "__pycache__" not in p.parts and p.suffix in (".py", ".typed"):
            files[p.relative_to(ROOT).as_posix()] = p.read_bytes()
    return files


# ---- the hooks pip calls --------------------------------------------------------


def get_requires_for_build_wheel(config_settings=None) -> List[str]:
    return []


def get_requires_for_build_sdist(config_settings=None) -> List[str]:
    return []


def get_requires_for_build_editable(config_settings=None) -> List[str]:
    return []


def build_wheel(wheel_directory, config_settings=None, metadata_directory=None) -> str:
    files = _package_files()
    lib = _library()
    if lib is None:
        raise RuntimeError(
            f"kel: no built {LIBRARY_NAME} to put into the package (looked at KEL_LIB and "
            f"{ROOT.parent / 'build' / 'bin' / LIBRARY_NAME}). Build the library first "
            "(scripts/build.sh, or cmake --build build --target kel_dll kel_edit kel_ir), or set KEL_LIB "
            "to a built library, then install again."
        )
    engine = lib.parent / ENGINE_NAME
    if not engine.is_file():
        raise RuntimeError(
            f"kel: no edit engine {engine} beside the library {lib}: kel.edit needs it. Build it "
            "(scripts/build.sh, or cmake --build build --target kel_edit), then install again."
        )
    protocols = lib.parent / PROTOCOLS_NAME
    if not protocols.is_file():
        raise RuntimeError(
            f"kel: no protocols library {protocols} beside the library {lib}: kel.ir needs it. Build it "
            "(scripts/build.sh, or cmake --build build --target kel_ir), then install again."
        )
    files[f"kel/{LIBRARY_NAME}"] = lib.read_bytes()
    files[f"kel/{ENGINE_NAME}"] = engine.read_bytes()
    files[f"kel/{PROTOCOLS_NAME}"] = protocols.read_bytes()
    print(f"kel_build: the wheel holds a copy of {lib}, {engine} and {protocols}", file=sys.stderr)
    return _write_wheel(wheel_directory, files, pure=False)


def build_editable(wheel_directory, config_settings=None, metadata_directory=None) -> str:
    # The package stays in the source tree; a .pth file puts it on the path.
    return _write_wheel(wheel_directory, {"kel_editable.pth": f"{ROOT}\n".encode()}, pure=True)


def build_sdist(sdist_directory, config_settings=None) -> str:
    name, version, _ = _project()
    base = f"{name}-{version}"
    filename = f"{base}.tar.gz"
    paths = [ROOT / "pyproject.toml", ROOT / "_build" / "kel_build.py"]
    paths += [ROOT / arc for arc in _package_files()]
    with tarfile.open(Path(sdist_directory) / filename, "w:gz") as tar:
        for p in paths:
            tar.add(p, arcname=f"{base}/{p.relative_to(ROOT).as_posix()}")
        info = tarfile.TarInfo(f"{base}/PKG-INFO")
        data = _metadata().encode()
        info.size, info.mtime = len(data), int(time.time())
        tar.addfile(info, io.BytesIO(data))
    return filename
