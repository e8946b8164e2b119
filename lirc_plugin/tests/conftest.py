# SPDX-License-Identifier: GPL-2.0-or-later
"""Fixtures of the end-to-end tests of the kel lircd plugin.

Every test runs in its own temporary folder with its own HOME,
XDG_CONFIG_HOME, XDG_STATE_HOME (the toggle store) and XDG_CACHE_HOME
(LIRC's tools keep their logs there);
every lircd a test starts is stopped by its PID when the test ends,
whether it passed or not.
"""
import sys
from pathlib import Path

import pytest

sys.path.insert(0, str(Path(__file__).parents[1]))
from lirc_harness import Lircd  # noqa: E402


@pytest.fixture(autouse=True)
def private_home(tmp_path, monkeypatch):
    home = tmp_path / "home"
    home.mkdir()
    monkeypatch.setenv("HOME", str(home))
    monkeypatch.setenv("XDG_CONFIG_HOME", str(home / ".config"))
    monkeypatch.setenv("XDG_CACHE_HOME", str(home / ".cache"))
    monkeypatch.setenv("XDG_STATE_HOME", str(home / ".local/state"))
    monkeypatch.delenv("KEL_PORT", raising=False)
    monkeypatch.delenv("LIRC_SOCKET_PATH", raising=False)
    return home


@pytest.fixture
def lircd(tmp_path):
    """Starts lircd with lircd(conf, device, options); stops every one."""
    started = []

    def start(conf, device, options="", args=()):
        d = Lircd(tmp_path, conf, device, options, args)
        started.append(d)
        return d

    yield start
    for d in started:
        d.stop()
