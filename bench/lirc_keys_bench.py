#!/usr/bin/env python3
# SPDX-License-Identifier: GPL-2.0-or-later
"""Keys of LIRC configurations through the box, against LIRC's own loop.

For every key of every handset file (tests/data/ir-corpus, or DIR):

  tool     kel ir send --remote CONF KEY on the virtual box, its ir_out
           decoded by irsimreceive;
  lircd    irsend SEND_ONCE through lircd --driver=kel on the virtual box,
           decoded the same way;
  LIRC     irsimsend -> irsimreceive, LIRC alone (the reference);
  receive  the key pressed on the virtual handset (irsimsend's signal as
           ir_in) and the first line irw shows through lircd --driver=kel.

A key counts as right when irsimreceive finds it and nothing else (irw:
when its first line names it). Prints one row per handset and the total.

A second table holds one key per handset (the middle one of its list)
pressed as people press keys: held for a second through lircd (irsend
SEND_START, SEND_STOP), counted by irsimreceive, which must see one press
whose repeat count rises without a break; held on the virtual handset
(irsimsend's key and four repeats), which irw must show as 00 to 04; and,
for remotes with a toggle bit, two presses through lircd, which must carry
different toggles.

Usage: lirc_keys_bench.py [--keys N] [--build DIR] [DIR]
  --keys N   at most N keys per handset, spread over its list (run time:
             about 1.3 s per key; the eight bundled handsets have 189)
"""
import argparse
import os
import subprocess
import sys
import tempfile
import time
from pathlib import Path

here = Path(__file__).resolve().parent
sys.path.insert(0, str(here.parent / "lirc_plugin"))


def main():
    ap = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    ap.add_argument("corpus", nargs="?", default=str(here.parent / "tests/data/ir-corpus"))
    ap.add_argument("--keys", type=int, default=0, help="at most N keys per handset")
    ap.add_argument("--build", default=str(here.parent / "build"))
    a = ap.parse_args()
    build = Path(a.build).resolve()
    os.environ.setdefault("KEL_TOOL", str(build / "bin/kel"))
    os.environ.setdefault("KEL_PLUGIN_DIR", str(build / "lirc_plugins"))
    import lirc_harness as h

    work = Path(tempfile.mkdtemp(prefix="kel_lirc_bench."))
    # LIRC's tools keep logs under HOME; nothing of the user's is read.
    for var, sub in (("HOME", "home"), ("XDG_CONFIG_HOME", "home/.config"), ("XDG_CACHE_HOME", "home/.cache"),
                     ("XDG_STATE_HOME", "home/.local/state")):
        os.environ[var] = str(work / sub)
    (work / "home").mkdir()
    os.environ.pop("KEL_PORT", None)

    def right(conf, signal_file, key):
        found = h.decode(conf, signal_file)
        return found != [] and set(found) == {key}

    def count_right(conf, signals, keys, folder, name):
        """Keys whose signal decodes as themselves: all signals in one file
        first (one irsimreceive run); key by key only when that differs."""
        joined = folder / f"{name}.all.mode2"
        with joined.open("w") as out:
            for f in signals:
                out.write("space 500000\n" + (f.read_text() if f else "") + "\nspace 500000\n")
        if h.decode(conf, joined) == list(keys):
            return len(keys)
        return sum(1 for f, k in zip(signals, keys) if f and right(conf, f, k))

    def held_row(conf, remote, key, folder):
        """What one key does when held or pressed twice."""
        row = {}
        out = folder / "held.mode2"
        daemon = h.Lircd(folder, conf, f"sim:ir_out={out}", "receive:0")
        try:
            t0 = time.monotonic()
            daemon.irsend("SEND_START", remote, key, check=False)
            time.sleep(1.0)
            daemon.irsend("SEND_STOP", remote, key, check=False)
            held_s = time.monotonic() - t0
            twice = folder / "twice.mode2"
        finally:
            daemon.stop()
        r = subprocess.run(["irsimreceive", str(conf), out.name], capture_output=True, text=True, cwd=folder)
        counts = [int(line.split()[1], 16) for line in r.stdout.splitlines()
                  if len(line.split()) == 4 and line.split()[2] == key]
        row["sent"] = (len(counts), counts == list(range(len(counts))) and len(counts) > 1, held_s)
        held = h.simsend(conf, key, folder, count=5)
        daemon = h.Lircd(folder, conf, f"sim:ir_in={held},presses=1")
        try:
            lines = daemon.irw(5, 30)
        finally:
            daemon.stop()
        row["received"] = [line.split()[1] for line in lines if line.split()[2:3] == [key]]
        shown = subprocess.run([h.TOOL, "ir", "show", "--remote", str(conf), remote, key], capture_output=True,
                               text=True)
        toggles = "toggle bit:" in shown.stdout
        row["twice"] = None
        if toggles:
            daemon = h.Lircd(folder, conf, f"sim:ir_out={twice}", "receive:0")
            try:
                for _ in range(2):
                    daemon.irsend("SEND_ONCE", remote, key, check=False)
            finally:
                daemon.stop()
            frames = [tuple(round(v / 400) for v in f) for _, f in h.frames_of(twice)]
            row["twice"] = len(frames) >= 2 and frames[0] != frames[-1]
        return row

    rows = []
    held_rows = []
    started = time.monotonic()
    for conf in sorted(Path(a.corpus).glob("*.lircd.conf")):
        listing = subprocess.run([h.TOOL, "ir", "list", "--remote", str(conf)], capture_output=True,
                                 text=True)
        if listing.returncode != 0:
            print(f"{conf.name}: {listing.stderr.strip()}", file=sys.stderr)
            continue
        pairs = [line.split(maxsplit=1) for line in listing.stdout.splitlines()]
        if a.keys and len(pairs) > a.keys:
            pairs = [pairs[i * len(pairs) // a.keys] for i in range(a.keys)]
        d = Path(tempfile.mkdtemp(prefix=conf.name.split(".")[0] + ".", dir=work))
        score = {"keys": 0, "tool": 0, "lircd": 0, "lirc": 0, "receive": 0}

        keys = [key for _, key in pairs]
        score["keys"] = len(keys)
        # LIRC alone, and the presses for the receiving run.
        presses = {}
        for remote, key in pairs:
            try:
                presses[key] = h.simsend(conf, key, d)
            except subprocess.CalledProcessError:
                continue
        score["lirc"] = count_right(conf, [presses.get(k) for k in keys], keys, d, "lirc")

        # The tool, one file per key.
        tool_out = []
        for i, (remote, key) in enumerate(pairs):
            out = d / f"tool{i}.mode2"
            r = subprocess.run([h.TOOL, f"--sim=ir_out={out}", "ir", "send", "--remote", str(conf), remote, key],
                               capture_output=True, text=True, timeout=120)
            tool_out.append(out if r.returncode == 0 and out.exists() else None)
        score["tool"] = count_right(conf, tool_out, keys, d, "tool")

        # irsend through lircd: the box is dropped (its ir_out closed) when
        # irsend's connection ends, so each key's signal is what was
        # appended since the last one.
        out = d / "lircd_out.mode2"
        daemon = h.Lircd(d, conf, f"sim:ir_out={out}", "receive:0")
        parts = []
        try:
            done = 0
            for i, (remote, key) in enumerate(pairs):
                daemon.irsend("SEND_ONCE", remote, key, check=False)
                # irsend returns once the key is handed over; the box is
                # dropped, and its ir_out closed with "space 500000", once
                # the signal is out and lircd lets go of it.
                deadline = time.monotonic() + 10
                text = b""
                while time.monotonic() < deadline:
                    text = out.read_bytes()[done:] if out.exists() else b""
                    if b"pulse" in text and text.endswith(b"space 500000\n"):
                        break
                    time.sleep(0.02)
                done += len(text)
                part = d / f"lircd{i}.mode2"
                part.write_bytes(text)
                parts.append(part)
        finally:
            daemon.stop()
        score["lircd"] = count_right(conf, parts, keys, d, "lircd")

        # Receiving: the handset's signal is read afresh whenever lircd takes
        # the box, that is whenever irw connects.
        press_file = d / "press.mode2"
        press_file.write_text("space 100000\n")
        daemon = h.Lircd(d, conf, f"sim:ir_in={press_file}")
        try:
            for remote, key in pairs:
                if key not in presses:
                    continue
                press_file.write_bytes(presses[key].read_bytes())
                lines = daemon.irw(1, 30)  # one press or more comes within a second
                score["receive"] += [line.split()[2:3] for line in lines] == [[key]]
                time.sleep(0.05)  # lircd lets go of the box
        finally:
            daemon.stop()
        rows.append((conf.name.replace(".lircd.conf", ""), score))
        middle = pairs[len(pairs) // 2]
        held_rows.append((rows[-1][0], middle[1], held_row(conf, middle[0], middle[1], d)))
        print(f"  {rows[-1][0]} done ({time.monotonic() - started:.0f} s)", file=sys.stderr)

    def pct(n, k):
        return f"{n}/{k} ({100.0 * n / k:.1f} %)" if k else "-"

    print("| handset | keys | kel ir send --remote | irsend + kel plugin | irsimsend (LIRC alone) | received, irw |")
    print("|---|---|---|---|---|---|")
    total = {k: 0 for k in ("keys", "tool", "lircd", "lirc", "receive")}
    for name, s in rows:
        for k in total:
            total[k] += s[k]
        print(f"| {name} | {s['keys']} | {pct(s['tool'], s['keys'])} | {pct(s['lircd'], s['keys'])} | "
              f"{pct(s['lirc'], s['keys'])} | {pct(s['receive'], s['keys'])} |")
    s = total
    print(f"| all | {s['keys']} | {pct(s['tool'], s['keys'])} | {pct(s['lircd'], s['keys'])} | "
          f"{pct(s['lirc'], s['keys'])} | {pct(s['receive'], s['keys'])} |")
    print()
    print("| handset | key | held 1 s through lircd: repeats counted, unbroken | held on the handset: irw's "
          "counts | two presses, other toggle |")
    print("|---|---|---|---|---|")
    for name, key, r in held_rows:
        n, unbroken, held_s = r["sent"]
        twice = "-" if r["twice"] is None else ("yes" if r["twice"] else "NO")
        print(f"| {name} | {key} | {n} in {held_s:.2f} s, {'yes' if unbroken else 'NO'} | "
              f"{' '.join(r['received']) or 'none'} | {twice} |")
    print(f"run time {time.monotonic() - started:.0f} s", file=sys.stderr)


if __name__ == "__main__":
    main()
