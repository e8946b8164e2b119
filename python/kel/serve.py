# SPDX-License-Identifier: GPL-2.0-or-later
"""The box's decks for other programs: :func:`ninepin` serves them as 9-pin VTRs.

:func:`ninepin` starts ``kel serve ninepin`` (docs/ninepin.md) in a process
of its own and returns when every deck is served: capture and editing
programs then open each deck's pseudo-terminal (through its link) as a
serial port, or its TCP port. The server owns the box and makes every
library call there, so this process must not drive the box (the same port)
while it runs. It ends with :meth:`NinePinServer.stop` (SIGTERM), or at the
end of a ``with`` block, and then stops every deck it set moving and
removes its links.

The tool is looked up as ``tool=`` names it, else in ``KEL_TOOL``, else
beside the library this package loads (``build/bin`` of a build, the
program folder of an installed tree), else on ``PATH``.
"""

from __future__ import annotations

import os
import queue
import re
import shutil
import signal
import subprocess
import threading
import time
from dataclasses import dataclass
from pathlib import Path
from typing import Dict, List, Optional, Sequence, Tuple, Union

from . import _native
from .errors import ArgumentError, KelError
from .port import OptionValue, _option

PathLike = Union[str, "os.PathLike[str]"]

_LINE = re.compile(r"^channel (\d): (?:(.+?) -> (\S+?))?(?:,? ?TCP (\S+):(\d+))?$")


@dataclass(frozen=True)
class ServedDeck:
    """Where one deck is served."""

    channel: int
    #: The link to its pseudo-terminal, as asked for (None: none).
    link: Optional[str]
    #: The pseudo-terminal the link names, /dev/pts/N.
    tty: Optional[str]
    #: The TCP address and port (None: none).
    tcp: Optional[Tuple[str, int]]


class NinePinServer:
    """A running ``kel serve ninepin``.

    Attributes:
        decks: where each deck is served, in the order of the channels.
        messages: what the server said on standard error so far (a deck
            that went quiet, a command it could not carry out).
    """

    def __init__(self, process: subprocess.Popen, decks: List[ServedDeck], messages: List[str]) -> None:
        self._process = process
        self.decks = decks
        self.messages = messages

    @property
    def running(self) -> bool:
        return self._process.poll() is None

    def deck(self, channel: int) -> ServedDeck:
        """The served deck of a channel."""
        for d in self.decks:
            if d.channel == channel:
                return d
        raise ArgumentError(f"channel {channel} is not served")

    def stop(self, timeout: float = 10.0) -> int:
        """Ends the server (SIGTERM) and returns its exit status: 0, or 1
        when a deck it set moving could not be stopped. A server that does
        not end within timeout seconds is killed (status -9)."""
        if self._process.poll() is None:
            self._process.send_signal(signal.SIGTERM)
            try:
                self._process.wait(timeout)
            except subprocess.TimeoutExpired:
                self._process.kill()
                self._process.wait()
        return self._process.returncode

    def wait(self, timeout: Optional[float] = None) -> int:
        """Waits until the server ends by itself (a signal from elsewhere)."""
        return self._process.wait(timeout)

    def __enter__(self) -> "NinePinServer":
        return self

    def __exit__(self, *exc: object) -> None:
        self.stop()


def _tool(tool: Optional[PathLike]) -> str:
    if tool is not None:
        return os.fspath(tool)
    if os.environ.get("KEL_TOOL"):
        return os.environ["KEL_TOOL"]
    beside = Path(_native.library_path()).resolve().parent
    for candidate in (beside / "kel", beside.parent / "bin" / "kel"):
        if candidate.is_file() and os.access(candidate, os.X_OK):
            return str(candidate)
    found = shutil.which("kel")
    if found is None:
        raise KelError("the kel tool is not found: build it, install it, or name it with tool= or KEL_TOOL")
    return found


def _sim_option(sim: Union[None, bool, str, Dict[str, OptionValue]]) -> List[str]:
    if sim is None or sim is False:
        return []
    if sim is True:
        return ["--sim"]
    if isinstance(sim, dict):
        return ["--sim=" + ",".join(_option(k, v) for k, v in sim.items())] if sim else ["--sim"]
    return ["--sim=" + sim]


def ninepin(
    channels: Union[int, Sequence[int]],
    ptys: Union[None, PathLike, Sequence[PathLike]] = None,
    *,
    tcp: Optional[int] = None,
    bind: Optional[str] = None,
    device_type: Optional[str] = None,
    marked_errors: bool = False,
    sim: Union[None, bool, str, Dict[str, OptionValue]] = None,
    com: Optional[int] = None,
    rate: Optional[int] = None,
    settings: Optional[PathLike] = None,
    tool: Optional[PathLike] = None,
    start_timeout: float = 60.0,
) -> NinePinServer:
    """Serves the decks on channels (1 to 3) as 9-pin VTRs, each on the
    link in ptys of the same place (a symbolic link to its pseudo-terminal)
    and, with tcp, the first on TCP port tcp, the next on tcp + 1 ... (on
    127.0.0.1, or bind). Returns once every deck is served.

    device_type: the device type answer as four hex digits ("8112").
    marked_errors: the byte stream carries line errors marked (PARMRK).
    sim: the virtual box: True, its options as text ("deck1=sony,...") or
    as a dict; None leaves the choice to KEL_PORT, as the tool does. com,
    rate and settings are the tool's global options.

    Raises KelError with the tool's message when it refused to start (a
    link path that exists, a port in use, a bad option).
    """
    chans = [channels] if isinstance(channels, int) else list(channels)
    links = [] if ptys is None else [os.fspath(ptys)] if isinstance(ptys, (str, os.PathLike)) else [os.fspath(p) for p in ptys]
    args = [_tool(tool)] + _sim_option(sim)
    if com is not None:
        args += ["--com", str(com)]
    if rate is not None:
        args += ["--rate", str(rate)]
    if settings is not None:
        args += ["--settings", os.fspath(settings)]
    args += ["serve", "ninepin"]
    for c in chans:
        args += ["--channel", str(c)]
    for p in links:
        args += ["--pty", p]
    if tcp is not None:
        args += ["--tcp", str(tcp)]
    if bind is not None:
        args += ["--bind", bind]
    if device_type is not None:
        args += ["--device-type", device_type]
    if marked_errors:
        args.append("--marked-errors")

    process = subprocess.Popen(args, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
    messages: List[str] = []
    lines: "queue.Queue[Optional[str]]" = queue.Queue()

    def pump(stream, sink, end) -> None:
        for line in stream:
            sink(line.rstrip("\n"))
        end()

    threading.Thread(target=pump, args=(process.stdout, lines.put, lambda: lines.put(None)), daemon=True).start()
    said = threading.Thread(target=pump, args=(process.stderr, messages.append, lambda: None), daemon=True)
    said.start()

    decks: List[ServedDeck] = []
    deadline = time.monotonic() + start_timeout
    while len(decks) < len(chans):
        try:
            line = lines.get(timeout=max(0.0, deadline - time.monotonic()))
        except queue.Empty:
            process.kill()
            process.wait()
            raise KelError(f"kel serve ninepin did not start within {start_timeout} s")
        if line is None:
            process.wait()
            said.join(5)
            why = "; ".join(m[len("kel: "):] if m.startswith("kel: ") else m for m in messages) or "no message"
            raise KelError(f"kel serve ninepin did not start (status {process.returncode}): {why}")
        m = _LINE.match(line)
        if m:
            decks.append(
                ServedDeck(
                    int(m.group(1)),
                    m.group(2),
                    m.group(3),
                    (m.group(4), int(m.group(5))) if m.group(4) else None,
                )
            )
    return NinePinServer(process, decks, messages)
