# SPDX-License-Identifier: GPL-2.0-or-later
"""lircd with the kel lircd plugin and LIRC's own tools, driven from Python:
shared by the end-to-end tests (lirc_plugin/tests) and the benchmark
(bench/lirc_keys_bench.py).

lircd runs in the foreground with its socket, pid file, log and options
file in a short temporary folder of its own (a Unix socket's path holds at
most 107 characters, wherever the build lies), and is stopped by its PID.
"""
import os
import select
import shutil
import signal
import subprocess
import tempfile
import time
from pathlib import Path

TOOL = os.environ.get("KEL_TOOL", "kel")
PLUGIN_DIR = os.environ.get("KEL_PLUGIN_DIR", "")
LIRCD = os.environ.get("KEL_LIRCD") or "/usr/sbin/lircd"
CORPUS = Path(os.environ.get("KEL_CORPUS_DIR", Path(__file__).parents[1] / "tests/data/ir-corpus"))

# One handset of each kind of encoding.
HANDSETS = {
    "nec": "nec__RD-427E.lircd.conf",      # pulse distance, 9 ms header
    "rc5": "philips__TV3.lircd.conf",      # bi-phase
    "raw": "conrad__RSLT2.lircd.conf",     # raw timing table
}


def short_temp_folder(prefix):
    """A new folder for sockets: below TMPDIR when its path is short, else
    below /tmp."""
    base = tempfile.gettempdir()
    if len(base) > 40:
        base = "/tmp"
    return Path(tempfile.mkdtemp(prefix=prefix, dir=base))


class Lircd:
    """lircd in the foreground, its socket in a short folder of its own;
    its log and options file stay there until stop(), which keeps the log
    in `folder` (where the test's files are)."""

    def __init__(self, folder, conf, device, options="", args=()):
        self.folder = Path(folder)
        self.run = short_temp_folder("lircd.")
        self.socket = self.run / "lircd.socket"
        self.log = self.run / "lircd.log"
        self.kept_log = None
        opts = self.run / "lirc_options.conf"
        opts.write_text("[lircd]\n")
        cmd = [LIRCD, "--nodaemon", f"--options-file={opts}", "--driver=kel",
               f"--plugindir={PLUGIN_DIR}", f"--device={device}",
               f"--output={self.socket}", f"--pidfile={self.run / 'lircd.pid'}",
               f"--logfile={self.log}", "--loglevel=info", *args]
        if options:
            cmd.append(f"--driver-options={options}")
        cmd.append(str(conf))
        self.proc = subprocess.Popen(cmd, stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
                                     cwd=self.folder)
        deadline = time.monotonic() + 20
        while not self.socket.exists():
            if self.proc.poll() is not None or time.monotonic() > deadline:
                self.stop()
                raise RuntimeError(f"lircd did not start: {self.output()}")
            time.sleep(0.05)

    def output(self):
        """lircd's whole log so far."""
        if self.kept_log is not None:
            return self.kept_log.read_text()
        return self.log.read_text() if self.log.exists() else ""

    def irsend(self, *args, check=True):
        r = subprocess.run(["irsend", f"--device={self.socket}", *args], capture_output=True,
                           text=True, timeout=60)
        if check and r.returncode != 0:
            raise AssertionError(f"irsend {args}: {r.stdout}{r.stderr}\n{self.output()}")
        return r

    def irw(self, want, timeout):
        """The first `want` lines that irw, connected now, shows within
        `timeout` seconds."""
        irw = subprocess.Popen(["irw", str(self.socket)], stdout=subprocess.PIPE)
        try:
            return read_lines(irw, want, timeout)
        finally:
            irw.kill()
            irw.wait()

    def stop(self):
        """Ends lircd by its PID: SIGTERM, then SIGKILL when it hangs."""
        if self.proc.poll() is None:
            os.kill(self.proc.pid, signal.SIGTERM)
            try:
                self.proc.wait(timeout=20)
            except subprocess.TimeoutExpired:
                os.kill(self.proc.pid, signal.SIGKILL)
                self.proc.wait(timeout=20)
        if self.proc.stdout:
            self.proc.stdout.close()
        if self.kept_log is None and self.run.exists():
            fd, name = tempfile.mkstemp(prefix="lircd.", suffix=".log", dir=self.folder)
            os.close(fd)
            self.kept_log = Path(name)
            if self.log.exists():
                shutil.copyfile(self.log, self.kept_log)
            shutil.rmtree(self.run, ignore_errors=True)


def read_lines(proc, want, timeout):
    """Up to `want` lines of a process's standard output (unbuffered on its
    side), waiting at most `timeout` seconds in all: a reader that never
    blocks past its deadline, also when nothing comes. Lines read beyond
    `want` are kept for the next call."""
    held = proc.__dict__.setdefault("_lines_read", {"lines": [], "pending": ""})
    fd = proc.stdout.fileno()
    deadline = time.monotonic() + timeout
    while len(held["lines"]) < want:
        left = deadline - time.monotonic()
        if left <= 0:
            break
        ready, _, _ = select.select([fd], [], [], left)
        if not ready:
            break
        chunk = os.read(fd, 4096)
        if not chunk:
            break
        held["pending"] += chunk.decode(errors="replace")
        *done, held["pending"] = held["pending"].split("\n")
        held["lines"].extend(done)
    lines, held["lines"] = held["lines"][:want], held["lines"][want:]
    return lines


def handset(kind):
    return CORPUS / HANDSETS[kind]


def keys_of(conf):
    """The keys of a configuration, as the tool lists them."""
    r = subprocess.run([TOOL, "ir", "list", "--remote", str(conf)], capture_output=True, text=True,
                       check=True)
    return [line.split()[1] for line in r.stdout.splitlines()]


def mode2_pairs(signal_file):
    """The (kind, microseconds) lines of a mode2 file."""
    words = Path(signal_file).read_text().split()
    return [(words[i], int(words[i + 1])) for i in range(0, len(words) - 1, 2)]


def frames_of(signal_file, gap=20000):
    """The frames of an emitted signal: (start in us, lengths), a frame
    ending at a space longer than gap."""
    frames, t, current, start = [], 0, [], None
    for kind, us in mode2_pairs(signal_file):
        if kind == "pulse":
            if start is None:
                start = t
            current.append(us)
        elif current:
            if us > gap:
                frames.append((start, current))
                current, start = [], None
            else:
                current.append(us)
        t += us
    if current:
        frames.append((start, current))
    return frames


def decode(conf, signal_file):
    """Keys that LIRC's irsimreceive finds in a mode2 file, first frames only."""
    # LIRC's decoder waits for a gap before a signal: one that starts with
    # a pulse (irsimsend's do) gets the quiet it came after.
    signal_file = Path(signal_file)
    text = signal_file.read_text()
    if text.lstrip().startswith("pulse"):
        signal_file = signal_file.with_name(signal_file.stem + ".gap.mode2")
        signal_file.write_text("space 500000\n" + text)
    # irsimreceive hands the file to LIRC's file driver as an option of at
    # most 64 characters: name it from its own folder.
    r = subprocess.run(["irsimreceive", str(conf), signal_file.name], capture_output=True, text=True,
                       timeout=120, cwd=signal_file.parent)
    assert r.returncode == 0, r.stderr
    keys = []
    for line in r.stdout.splitlines():
        words = line.split()
        if len(words) == 4 and words[1] == "00":
            keys.append(words[2])
    return keys


def simsend(conf, key, folder, count=1):
    """A handset press of key made by LIRC's irsimsend, as mode2 text: the
    key and count - 1 repeats, as a handset sends it held down."""
    subprocess.run(["irsimsend", "-c", str(count), "-k", key, str(conf)], cwd=folder, capture_output=True,
                   check=True, timeout=60)
    # Key names may hold any printable character, '/' included.
    safe = "".join(c if c.isalnum() or c in "_-+" else "_" for c in key)
    fd, name = tempfile.mkstemp(prefix=safe + ".", suffix=".mode2", dir=folder)
    os.close(fd)
    out = Path(name)
    (Path(folder) / "simsend.out").replace(out)
    return out
