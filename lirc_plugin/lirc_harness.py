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
    """Up to `want` lines of a process's standard output (text, unbuffered
    on its side), waiting at most `timeout` seconds in all: a reader that
    never blocks past its deadline, also when nothing comes."""
    lines, pending = [], ""
    fd = proc.stdout.fileno()
    deadline = time.monotonic() + timeout
    while len(lines) < want:
        left = deadline - time.monotonic()
        if left <= 0:
            break
        ready, _, _ = select.select([fd], [], [], left)
        if not ready:
            break
        chunk = os.read(fd, 4096)
        if not chunk:
            break
        pending += chunk.decode(errors="replace")
        *done, pending = pending.split("\n")
        lines.extend(done)
    return lines[:want]


def handset(kind):
    return CORPUS / HANDSETS[kind]


def keys_of(conf):
    """The keys of a configuration, as the tool lists them."""
    r = subprocess.run([TOOL, "ir", "list", "--remote", str(conf)], capture_output=True, text=True,
                       check=True)
    return [line.split()[1] for line in r.stdout.splitlines()]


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


def simsend(conf, key, folder):
    """A handset press of key made by LIRC's irsimsend, as mode2 text."""
    subprocess.run(["irsimsend", "-c", "1", "-k", key, str(conf)], cwd=folder, capture_output=True,
                   check=True, timeout=60)
    # Key names may hold any printable character, '/' included.
    safe = "".join(c if c.isalnum() or c in "_-+" else "_" for c in key)
    fd, name = tempfile.mkstemp(prefix=safe + ".", suffix=".mode2", dir=folder)
    os.close(fd)
    out = Path(name)
    (Path(folder) / "simsend.out").replace(out)
    return out
