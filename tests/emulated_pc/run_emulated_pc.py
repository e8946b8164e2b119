#!/usr/bin/env python3
# SPDX-License-Identifier: GPL-2.0-or-later
"""The library's hardware backend on an emulated PC.

Boots qemu-system-x86_64 (TCG, no network) with a Debian kernel and an
initramfs whose init is the static guest program (guest.cpp). The guest
drives the emulated 16550 UARTs through the library as root and reports on
the kernel console; every COM port of the machine goes to a file here, and
this script checks the report and what each port sent.

The machine:
  COM1 0x3F8  kernel console and the guest's report (the library must
              refuse it: the kernel's serial driver holds it)
  COM2 0x2F8  KEL_PORT=hw, the standard table
  0xE800      an ISA serial port at an address the table does not know,
              driven as KEL_PORT=hw:com5=0xE800 and found by hw:auto
              (the kernel makes it ttyS4)
  PCI card    a PCI serial card at whatever address the firmware gives it,
              found by hw:auto as COM6 (ttyS5)
The kernel's serial driver registers all of them (8250.nr_uarts=8, so that
sysfs shows ttyS4 and ttyS5) but opens only the console; a closed port is
left alone by the driver.

The kernel is the image of the Debian package that
tests/emulated_pc/kernel.txt pins, fetched by scripts/setup.sh --test into
.cache/emulated_pc (--kernel-dir), or the release's kernel that it took
when the mirror no longer had the pinned one (its record kernel.txt there
says which); the test says which kernel it booted. The initramfs is packed
with busybox cpio. Exit status 0 pass, 1 fail, 77 skip
(only where the guest program cannot be built or QEMU cannot run at all).
"""
import argparse
import os
import re
import shutil
import subprocess
import sys
import time
from pathlib import Path

SKIP = 77
QEMU = "qemu-system-x86_64"
GUEST_SECONDS = 150
CALIBRATION_BYTES_PER_RUN = 1021

# Checks the guest must report as passed.
REQUIRED = [
    "non_root_refused", "non_root_realtime_fallback", "non_root_lives",
    "realtime", "held_console", "held_process",
    "setup_readback_com2", "ir_send_com2", "calibration_com2",
    "setup_readback_com5", "ir_send_com5",
    "setup_readback_auto5", "setup_readback_auto6",
    "ioperm_scope",
]


def skip(why):
    print(f"emulated PC test skipped: {why}")
    sys.exit(SKIP)


def fail(why):
    print(f"emulated PC test FAILED: {why}")
    sys.exit(1)


def run(cmd, **kw):
    p = subprocess.run(cmd, capture_output=True, text=True, **kw)
    if p.returncode != 0:
        fail(f"{' '.join(map(str, cmd))} failed ({p.returncode}):\n{p.stdout}{p.stderr}")
    return p.stdout


def choose_kernel(cache: Path, pin_file: Path):
    """The kernel image that scripts/setup.sh --test fetched, and what it is:
    the pinned one, or the release's kernel taken in its place (the record
    kernel.txt in the cache says). A machine that can run the test must have
    it, so its absence fails the test."""
    pin = " ".join(pin_file.read_text().split()[:2])
    record = {}
    if (cache / "kernel.txt").is_file():
        record = dict(l.split("=", 1) for l in (cache / "kernel.txt").read_text().splitlines() if "=" in l)
    if record.get("pin") == pin and record.get("image") and (cache / record["image"]).is_file():
        what = f"{record['package']} {record['version']}"
        if record.get("taken") == "release":
            return cache / record["image"], f"{what}, the release's kernel (the pinned {pin} is not on the mirror)"
        return cache / record["image"], f"{what}, the pinned kernel"
    pinned = cache / ("vmlinuz-" + pin.split()[0].removeprefix("linux-image-"))
    if not record and pinned.is_file():
        return pinned, f"{pin}, the pinned kernel"
    fail(f"no kernel image for {pin} in {cache}: run scripts/setup.sh --test, which fetches the kernel that "
         "tests/emulated_pc/kernel.txt pins (or the release's kernel when the mirror no longer has it)")


def initramfs(guest: Path, work: Path) -> Path:
    """A newc cpio archive (the kernel takes it uncompressed) holding the guest program as /init."""
    busybox = shutil.which("busybox")
    if not busybox:
        fail("busybox not found: run scripts/setup.sh")
    root = work / "initramfs"
    shutil.rmtree(root, ignore_errors=True)
    root.mkdir(parents=True)
    shutil.copy(guest, root / "init")
    os.chmod(root / "init", 0o755)
    cpio = subprocess.run([busybox, "cpio", "-o", "-H", "newc"], input=b"init\n", cwd=root,
                          capture_output=True)
    if cpio.returncode != 0:
        fail(f"busybox cpio failed: {cpio.stderr.decode(errors='replace')}")
    image = work / "initramfs.cpio"
    image.write_bytes(cpio.stdout)
    return image


def carriers(array):
    """The characters an IR command array puts on the line: per pulse n
    carrier periods, n div 3 characters 0x5B and one 0xFF or 0xFB for the
    rest, in every repetition, up to the first pulse of 0 periods or the
    end of the command (a pulse or a pause of 0)."""
    pairs = []
    i = 1
    while True:
        pairs.append((array[i], array[i + 1]))
        i += 2
        if array[i] == 0 or array[i - 1] == 0:
            break
    one = bytearray()
    for pulse, _ in pairs:
        n = round(pulse * 38400 / 1e6)  # halves to even, like the library
        if n == 0:
            break
        one += b"\x5b" * (n // 3) + {0: b"", 1: b"\xff", 2: b"\xfb"}[n % 3]
    return bytes(one) * max(array[0], 0)


def seven_bits(data: bytes) -> bytes:
    # At 7 data bits only the low seven bits of a character reach the line.
    return bytes(b & 0x7F for b in data)


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--guest", default="", help="the static guest program; empty when it cannot be built")
    ap.add_argument("--kernel-dir", required=True, help="the folder where scripts/setup.sh --test put the kernel")
    ap.add_argument("--pin", required=True, help="tests/emulated_pc/kernel.txt, the pinned kernel package")
    ap.add_argument("--work", required=True, help="folder for the image and the port files")
    args = ap.parse_args()

    if not args.guest:
        skip("the guest program needs an x86-64 Linux host")
    if not shutil.which(QEMU):
        fail(f"{QEMU} not found: run scripts/setup.sh --test")
    probe = subprocess.run([QEMU, "-version"], capture_output=True, text=True)
    if probe.returncode != 0:
        skip(f"{QEMU} cannot run here: {probe.stderr.strip()}")

    work = Path(args.work)
    work.mkdir(parents=True, exist_ok=True)
    vmlinuz, which = choose_kernel(Path(args.kernel_dir), Path(args.pin))
    print(f"kernel: {which}")
    image = initramfs(Path(args.guest), work)

    ports = {name: work / f"{name}.out" for name in ("com1", "com2", "card", "pci")}
    for f in ports.values():
        f.unlink(missing_ok=True)
    cmd = [
        QEMU, "-machine", "pc", "-accel", "tcg", "-m", "256", "-nodefaults", "-no-user-config",
        "-display", "none", "-no-reboot",
        "-kernel", str(vmlinuz), "-initrd", str(image),
        "-append", "console=ttyS0 8250.nr_uarts=8 panic=-1 quiet",
        "-chardev", f"file,id=com1,path={ports['com1']}", "-serial", "chardev:com1",
        "-chardev", f"file,id=com2,path={ports['com2']}", "-serial", "chardev:com2",
        "-chardev", f"file,id=card,path={ports['card']}",
        "-device", "isa-serial,iobase=0xe800,irq=5,chardev=card",
        "-chardev", f"file,id=pci,path={ports['pci']}", "-device", "pci-serial,chardev=pci",
    ]
    t0 = time.monotonic()
    try:
        q = subprocess.run(cmd, capture_output=True, text=True, timeout=GUEST_SECONDS)
    except subprocess.TimeoutExpired:
        q = None
    took = time.monotonic() - t0

    console = ports["com1"].read_bytes().decode("latin-1") if ports["com1"].exists() else ""
    report = [l[len("KEL-GUEST "):].rstrip("\r") for l in console.splitlines() if l.startswith("KEL-GUEST ")]
    print("\n".join("guest: " + l for l in report))
    print(f"emulated PC ran {took:.1f} s")
    tail = "\n".join(console.splitlines()[-25:])
    if q is None:
        fail(f"the guest did not power off within {GUEST_SECONDS} s; console:\n{tail}")
    if q.returncode != 0:
        fail(f"{QEMU} exited with {q.returncode}: {q.stderr.strip()}")
    if not any(l.startswith("end ") for l in report):
        fail(f"the guest stopped before the end of its checks; console:\n{tail}")

    problems = [l for l in report if l.startswith("FAIL ")]
    passed = {m.group(1) for l in report if (m := re.match(r"ok (\w+):", l))}
    failed = {m.group(1) for l in report if (m := re.match(r"FAIL (\w+):", l))}
    problems += [f"missing check {name}" for name in REQUIRED if name not in passed | failed]

    def read(name):
        return ports[name].read_bytes() if ports[name].exists() else b""

    ir_line = next((l for l in report if l.startswith("ir_array ")), "")
    ir = carriers([int(v) for v in ir_line.split()[1:]]) if ir_line else None
    if not ir:
        problems.append("the guest named no IR array")

    # COM2: the marker of Setup_9600, the IR carrier, the calibration's
    # bytes (1021 per sampler run), nothing else.
    com2 = read("com2")
    m = re.fullmatch(rb"<com2 setup><com2 ir>(.*)<com2 cal>(\xff*)<com2 end>", com2, re.S)
    if not m:
        problems.append(f"COM2 sent {com2[:120]!r}... ({len(com2)} bytes), not the expected phases")
    else:
        if ir and seven_bits(m.group(1)) != seven_bits(ir):
            problems.append(f"COM2 carrier {m.group(1).hex(' ')} != expected {ir.hex(' ')}")
        runs = next((int(r.group(1)) for l in report if (r := re.search(r"calibration_com2: .*runs=(-?\d+)", l))), None)
        if runs is not None and len(m.group(2)) != CALIBRATION_BYTES_PER_RUN * (runs + 1):
            problems.append(f"calibration sent {len(m.group(2))} bytes, expected "
                            f"{CALIBRATION_BYTES_PER_RUN} for each of {runs + 1} runs")

    # The port at 0xE800: COM5 through hw:com5=, then through hw:auto.
    card = read("card")
    m = re.fullmatch(rb"<com5 setup><com5 ir>(.*)<auto5 setup>", card, re.S)
    if not m:
        problems.append(f"the port at 0xE800 sent {card[:120]!r}... ({len(card)} bytes), not the expected phases")
    elif ir and seven_bits(m.group(1)) != seven_bits(ir):
        problems.append(f"0xE800 carrier {m.group(1).hex(' ')} != expected {ir.hex(' ')}")

    # The PCI card: COM6 through hw:auto.
    if read("pci") != b"<auto6 setup>":
        problems.append(f"the PCI card sent {read('pci')[:120]!r}, expected b'<auto6 setup>'")

    if problems:
        fail("\n  " + "\n  ".join(problems))
    print(f"emulated PC test passed on {which}: {len(passed)} guest checks, COM2, 0xE800 and the PCI card as expected")


if __name__ == "__main__":
    main()
