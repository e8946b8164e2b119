# SPDX-License-Identifier: GPL-2.0-or-later
"""Shared set-up of the package tests.

The tests import the package from this source tree and run the library on
the virtual box only: KEL_PORT is forced to "sim" so that nothing ever
reaches a real port. The library comes from KEL_LIB (the build sets it),
else from the source tree's build/bin.
"""

from __future__ import annotations

import os
import shutil
import sys
from pathlib import Path

import pytest

PACKAGE_ROOT = Path(__file__).resolve().parent.parent
SOURCE_ROOT = PACKAGE_ROOT.parent
sys.path.insert(0, str(PACKAGE_ROOT))

os.environ["KEL_PORT"] = "sim"
os.environ.setdefault("KEL_LIB", str(SOURCE_ROOT / "build" / "bin" / "libkel_dll.so"))

import kel  # noqa: E402


@pytest.fixture(autouse=True)
def fresh_library():
    """Each test starts and leaves with the default port (the virtual box) and default settings."""
    kel.set_port("")
    kel.init()
    yield
    kel.set_port("")
    kel.init()


@pytest.fixture
def corpus() -> Path:
    """The handset corpus that the C++ tests use too."""
    return Path(os.environ.get("KEL_CORPUS_DIR", SOURCE_ROOT / "tests" / "data" / "ir-corpus"))


# A tool that a test needs and does not find fails the test, saying what to
# install or build: a skip would pass unseen in the suite, which installs
# and builds both.


@pytest.fixture
def lirc() -> None:
    if not (shutil.which("irsimsend") and shutil.which("irsimreceive")):
        pytest.fail("LIRC's irsimsend and irsimreceive are missing: install the package lirc (scripts/setup.sh)")


@pytest.fixture
def kel_tool() -> Path:
    """The kel command-line tool, a second host of the same library."""
    tool = Path(os.environ.get("KEL_TOOL", SOURCE_ROOT / "build" / "bin" / "kel"))
    if not tool.is_file():
        pytest.fail(f"the kel tool is not built ({tool}): cmake --build build --target kel")
    return tool
