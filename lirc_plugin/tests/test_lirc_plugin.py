# SPDX-License-Identifier: GPL-2.0-or-later
"""End to end: lircd --driver=kel on the virtual box, LIRC's tools, kel."""
import os
import subprocess
import time
from pathlib import Path

import pytest

from lirc_harness import TOOL, decode, frames_of, handset, keys_of, read_lines, simsend


def spread(keys, n=3):
    """n keys from the whole list: first, middle, last."""
    return sorted({keys[0], keys[len(keys) // 2], keys[-1]}, key=keys.index)[:n]


@pytest.mark.parametrize("kind", ["nec", "rc5", "raw"])
def test_irsend_through_the_plugin_decodes_as_the_key(kind, tmp_path, lircd):
    conf = handset(kind)
    remote = subprocess.run([TOOL, "ir", "list", "--remote", str(conf)], capture_output=True,
                            text=True, check=True).stdout.split()[0]
    sent = spread(keys_of(conf))
    out = tmp_path / "ir_out.mode2"
    d = lircd(conf, f"sim:ir_out={out}", "receive:0")
    for key in sent:
        d.irsend("SEND_ONCE", remote, key)
    d.stop()
    assert decode(conf, out) == sent, d.output()


@pytest.mark.parametrize("kind", ["nec", "rc5", "raw"])
def test_a_press_on_the_virtual_handset_shows_in_irw(kind, tmp_path, lircd):
    conf = handset(kind)
    key = keys_of(conf)[-1]
    press = simsend(conf, key, tmp_path)
    d = lircd(conf, f"sim:ir_in={press}")
    lines = d.irw(1, 60)
    assert [line.split()[2:3] for line in lines] == [[key]], f"irw: {lines!r}\n{d.output()}"


def test_sending_waits_for_the_capture_and_both_work(tmp_path, lircd):
    """The capture thread and irsend share the box one call at a time."""
    conf = handset("nec")
    keys = keys_of(conf)
    press = simsend(conf, keys[0], tmp_path)
    out = tmp_path / "ir_out.mode2"
    d = lircd(conf, f"sim:ir_in={press},ir_out={out}")
    for key in keys[1:4]:
        d.irsend("SEND_ONCE", "NEC_RD-427E", key)
    d.stop()
    assert decode(conf, out) == keys[1:4], d.output()
    assert "capture failed" not in d.output()


def test_a_carrier_the_box_cannot_make_is_logged_once(tmp_path, lircd):
    text = handset("nec").read_text()
    conf = tmp_path / "carrier.lircd.conf"
    conf.write_text(text.replace("  gap ", "  frequency 36000\n  duty_cycle 50\n  gap ", 1))
    d = lircd(conf, f"sim:ir_out={tmp_path / 'out.mode2'}", "receive:0|channel:3")
    for _ in range(3):
        d.irsend("SEND_ONCE", "NEC_RD-427E", "KEY_POWER")
    d.stop()
    log = d.output()
    assert log.count("asks for a 36000 Hz carrier; the box sends at 38400 Hz") == 1, log
    assert log.count("asks for a duty cycle of 50 %") == 1, log
    assert "send channel 3" in log


def test_a_refused_device_or_option_sends_nothing(tmp_path, lircd):
    out = tmp_path / "out.mode2"
    for device, options, named in [(f"sim:ir_out={out}", "channel:7", "driver option channel:7"),
                                   # a deck's channel: no IR emitter there
                                   (f"sim:ir_out={out}", "channel:1", "driver option channel:1"),
                                   ("com9", "", "device 'com9'"),
                                   (f"sim:ir_out={out}", "colour:red", "driver option colour:red"),
                                   (f"sim:ir_out={out}", "capture_ms:200;colour:red",
                                    "driver option capture_ms:200;colour:red")]:
        d = lircd(handset("nec"), device, options)
        r = d.irsend("SEND_ONCE", "NEC_RD-427E", "KEY_POWER", check=False)
        d.stop()
        assert r.returncode != 0, d.output()
        assert f"kel: not started: {named}" in d.output()
    assert not out.exists() or decode(handset("nec"), out) == []


@pytest.mark.parametrize("kind", ["nec", "rc5", "raw"])
def test_the_tool_sends_a_key_by_name(kind, tmp_path):
    conf = handset(kind)
    keys = spread(keys_of(conf), 2)
    out = tmp_path / "out.mode2"
    for key in keys:
        subprocess.run([TOOL, f"--sim=ir_out={out}", "ir", "send", "--remote", str(conf), key],
                       check=True, timeout=60)
    assert decode(conf, out) == keys


def test_the_tool_refuses_unknown_keys_and_broken_files(tmp_path):
    conf = handset("rc5")
    broken = tmp_path / "broken.lircd.conf"
    broken.write_text(conf.read_text().replace("KEY_2 ", "KEY_2 0xZZ ", 1))
    cases = [
        (["ir", "send", "--remote", str(conf), "KEY_NOPE"], ["KEY_NOPE", str(conf)]),
        (["ir", "show", "--remote", str(conf), "OTHER", "KEY_2"], ["no remote named OTHER"]),
        (["ir", "send", "--remote", str(broken), "KEY_1"], [str(broken), "line"]),
        (["ir", "list", "--remote", str(broken)], [str(broken), "line"]),
        (["ir", "send", str(conf)], ["--remote", "KEY"]),
        (["ir", "show", str(conf)], ["kel ir show --remote"]),
        (["ir", "send", "--remote", str(tmp_path), "KEY_1"], ["is a directory"]),
    ]
    for args, words in cases:
        r = subprocess.run([TOOL, "--sim", *args], capture_output=True, text=True, timeout=60)
        assert r.returncode == 2, (args, r.stderr)
        for w in words:
            assert w in r.stderr, (args, r.stderr)
        assert "line 2" not in r.stderr, (args, r.stderr)


def test_show_and_count_of_a_key(tmp_path):
    conf = handset("nec")
    one = subprocess.run([TOOL, "ir", "show", "--remote", str(conf), "KEY_POWER", "--format", "kel"],
                         capture_output=True, text=True, check=True).stdout.split()
    three = subprocess.run([TOOL, "ir", "show", "--remote", str(conf), "KEY_POWER", "--count", "3",
                            "--format", "kel"], capture_output=True, text=True, check=True).stdout.split()
    # LIRC's encoder: 9 ms header, 32 bits, a stop pulse, and the gap.
    assert one[0] == "1" and len(one) - 2 == 2 + 64 + 2
    # NEC_RD-427E's repeat code (9000 2250, a stop pulse) follows twice.
    assert three[0] == "1" and len(three) - 2 == 68 + 2 * 4
    assert three[1:68] == one[1:68]
    assert three[69:71] == ["9000", "2250"] and three[73:75] == ["9000", "2250"]


def test_a_remotes_minimum_repeats_go_out_with_the_key(tmp_path, lircd):
    """RM-S61 asks for two repeats: they follow the key at the remote's gap
    in the same send, and the next SEND_ONCE is not held up by them."""
    conf = handset("rc5").parent / "sony__RM-S61.lircd.conf"
    out = tmp_path / "out.mode2"
    d = lircd(conf, f"sim:ir_out={out}", "receive:0")
    for key in ("CD_STOP", "TAPE_A_REW"):
        d.irsend("SEND_ONCE", "RM-S61", key)
    d.stop()
    r = subprocess.run(["irsimreceive", str(conf), out.name], capture_output=True, text=True, cwd=tmp_path,
                       timeout=60)
    frames = [line.split()[1:3] for line in r.stdout.splitlines()]
    assert frames == [[n, k] for k in ("CD_STOP", "TAPE_A_REW") for n in ("00", "01", "02")], r.stdout


SETTINGS = {"Com": 4, "Drehungen": 95000, "Anfragen": 700000, "Toleranz": 10, "Impulskorrektur": 80,
            "Lernmodus": 2, "Bitversatz_1": 0, "Bitversatz_2": 0, "Halbbildrate": 50, "IR_Sendekanal": 2}


def test_settings_come_from_the_named_file_and_options_win(tmp_path, private_home, lircd):
    """The virtual box reads no settings unless an option names a file; the
    kept file under XDG_CONFIG_HOME is the hardware's and stays unread."""
    kept = private_home / ".config/kel/settings"
    kept.parent.mkdir(parents=True)
    kept.write_text("".join(f"{k} = {v + 1}\n" for k, v in SETTINGS.items()))
    named = tmp_path / "settings"
    named.write_text("".join(f"{k} = {v}\n" for k, v in SETTINGS.items()))
    damaged = tmp_path / "damaged"
    damaged.write_text("Com = four\n")  # a file of some slots is whole; a bad value is not
    # lircd runs in tmp_path; option values are short.
    cases = [("", "COM1, send channel 0"),
             # IR_Sendekanal 2 of the file: a deck's channel, no emitter.
             ("settings:settings", "send channel 2 (IR_Sendekanal of settings) has no IR emitter"),
             ("settings:settings|channel:3|com:3", "COM3, send channel 3"),
             # LIRC's documented form of several options.
             ("settings:settings;channel:0", "COM4, send channel 0"),
             ("settings:damaged", "not started"),
             (f"settings:{tmp_path}/{'x' * 70}", "may be cut")]
    for options, expected in cases:
        d = lircd(handset("nec"), f"sim:ir_out={tmp_path / 'out.mode2'}", options)
        d.irsend("SEND_ONCE", "NEC_RD-427E", "KEY_POWER", check=False)
        d.stop()
        assert expected in d.output(), (options, d.output())


def lengths_of(mode2_file):
    """The lengths of a mode2 file, without its long quiet at both ends."""
    words = Path(mode2_file).read_text().split()
    values = [int(v) for v in words[1::2]]
    while values and values[0] >= 500000:
        values.pop(0)
    while values and values[-1] >= 500000:
        values.pop()
    return values


def tool(*args, **kw):
    return subprocess.run([TOOL, *args], capture_output=True, text=True, timeout=120, **kw)


@pytest.mark.parametrize("conf_name,key", [("philips__TV3.lircd.conf", "KEY_1"),
                                           ("philips__HTS3544.lircd.conf", "KEY_POWER")])
def test_each_press_of_the_tool_flips_the_toggle_bit(conf_name, key, tmp_path):
    """RC-5 and RC-6: every run of kel ir send is a new press, so its
    toggle bit is the other one than the run before; ir show looks at the
    next press without making one."""
    conf = handset("rc5").parent / conf_name
    shown, sent = [], []
    for i in range(3):
        looks = [tool("--sim", "ir", "show", "--remote", str(conf), key, "--format", "kel").stdout
                 for _ in range(2)]
        assert looks[0] == looks[1]
        shown.append(looks[0])
        out = tmp_path / f"press{i}.mode2"
        assert tool(f"--sim=ir_out={out}", "ir", "send", "--remote", str(conf), key).returncode == 0
        sent.append(lengths_of(out))
        assert decode(conf, out) == [key]
    assert shown[0] != shown[1] and shown[0] == shown[2]
    assert sent[0] != sent[1] and sent[0] == sent[2]
    # The hardware's toggles are not those of the virtual box.
    assert not (Path(os.environ["XDG_STATE_HOME"]) / "kel/toggles").exists()


def test_a_count_of_repeats_goes_out_as_one_held_key(tmp_path):
    """NEC: the frame, then 299 repeat frames at the remote's own spacing,
    more than one command of the box holds: LIRC counts them as one key
    held down."""
    conf = handset("nec")
    out = tmp_path / "held.mode2"
    assert tool(f"--sim=ir_out={out}", "ir", "send", "--remote", str(conf), "KEY_POWER",
                "--count", "300").returncode == 0
    r = subprocess.run(["irsimreceive", str(conf), out.name], capture_output=True, text=True, cwd=tmp_path,
                       timeout=120)
    counts = [int(line.split()[1], 16) for line in r.stdout.splitlines() if " KEY_POWER " in line]
    assert counts == list(range(300)), r.stdout[-500:]


def test_keys_are_found_by_their_exact_name_only(tmp_path):
    """philips__TV3 has KEY_1 and KEY_102ND: each name sends its own key;
    a prefix or another case of a name is no key."""
    conf = handset("rc5")
    for asked, sent in [("KEY_102ND", "KEY_102ND"), ("KEY_1", "KEY_1"), ("KEY_10", None), ("key_1", None),
                        ("KEY_102", None)]:
        out = tmp_path / f"{asked}.mode2"
        r = tool(f"--sim=ir_out={out}", "ir", "send", "--remote", str(conf), asked)
        if sent is None:
            assert r.returncode == 2 and f"no key {asked} in remote PHILIPS_MULTI_TV3" in r.stderr, r.stderr
            assert not out.exists()
        else:
            assert r.returncode == 0, r.stderr
            assert decode(conf, out) == [sent]


# ---- held keys, toggle bits, transmitters through lircd ------------------------

def shape(lengths, unit):
    """A frame's lengths in whole units: alike for two frames of one key and
    toggle, whatever the carrier's rounding."""
    return tuple(round(v / unit) for v in lengths)


def counts_of(conf, signal_file):
    """(repeat count, key) of every frame irsimreceive decodes."""
    r = subprocess.run(["irsimreceive", str(conf), Path(signal_file).name], capture_output=True, text=True,
                       cwd=Path(signal_file).parent, timeout=120)
    return [(int(line.split()[1], 16), line.split()[2]) for line in r.stdout.splitlines()
            if len(line.split()) == 4]


@pytest.mark.parametrize("kind,period_us,unit", [("nec", 108000, 100), ("rc5", None, 900)])
def test_a_held_key_is_one_signal_until_send_stop(kind, period_us, unit, tmp_path, lircd):
    """SEND_START ... SEND_STOP: the frame and its repeats at the remote's
    own spacing (NEC: a transmission every 108 ms; RC-5: the same frame,
    toggle kept, each after the last one's gap), ended between two repeats
    soon after SEND_STOP; LIRC counts one press held down."""
    conf = handset(kind)
    remote = subprocess.run([TOOL, "ir", "list", "--remote", str(conf)], capture_output=True,
                            text=True, check=True).stdout.split()[0]
    key, after = keys_of(conf)[1], keys_of(conf)[2]
    out = tmp_path / "held.mode2"
    d = lircd(conf, f"sim:ir_out={out}", "receive:0")
    started = time.monotonic()
    d.irsend("SEND_START", remote, key)
    time.sleep(1.0)
    d.irsend("SEND_STOP", remote, key)
    held_s = time.monotonic() - started
    d.irsend("SEND_ONCE", remote, after)
    d.stop()
    counts = counts_of(conf, out)
    n = sum(1 for _, k in counts if k == key)
    assert counts == [(i, key) for i in range(n)] + [(0, after)], (counts, d.output())
    frames = frames_of(out)[:n]
    starts = [t for t, _ in frames]
    steps = [b - a for a, b in zip(starts, starts[1:])]
    want = period_us or steps[0]
    assert all(abs(s - want) < 300 for s in steps), steps
    if kind == "rc5":
        assert len({shape(f, unit) for _, f in frames}) == 1, "the toggle bit changed within one hold"
    # Held from 100 ms after SEND_START to at most two repeats after SEND_STOP.
    assert 0.7 * held_s <= n * want / 1e6 <= held_s + 2 * want / 1e6 + 0.2, (n, held_s)


def test_a_count_of_repeats_through_lircd(tmp_path, lircd):
    """irsend --count=N SEND_ONCE: the key and N repeats, one signal."""
    conf = handset("nec")
    out = tmp_path / "count.mode2"
    d = lircd(conf, f"sim:ir_out={out}", "receive:0")
    d.irsend("--count=4", "SEND_ONCE", "NEC_RD-427E", "KEY_POWER")
    d.irsend("SEND_ONCE", "NEC_RD-427E", "OFF")
    d.stop()
    assert counts_of(conf, out) == [(i, "KEY_POWER") for i in range(5)] + [(0, "OFF")], d.output()
    starts = [t for t, _ in frames_of(out)[:5]]
    assert all(abs(b - a - 108000) < 300 for a, b in zip(starts, starts[1:])), starts


def test_each_press_through_lircd_flips_the_toggle_bit(tmp_path, lircd):
    """RC-5: presses alternate their toggle bit, across a restart of lircd
    and with the kel tool in between, which keeps the same store."""
    conf = handset("rc5")
    out = tmp_path / "presses.mode2"
    for run in range(2):
        d = lircd(conf, f"sim:ir_out={out}", "receive:0")
        d.irsend("SEND_ONCE", "PHILIPS_MULTI_TV3", "KEY_1")
        d.irsend("SEND_ONCE", "PHILIPS_MULTI_TV3", "KEY_1")
        d.stop()
        assert tool(f"--sim=ir_out={out}", "ir", "send", "--remote", str(conf), "KEY_1").returncode == 0
    frames = [shape(f, 900) for _, f in frames_of(out)]
    assert len(frames) == 6, frames
    assert len(set(frames)) == 2 and frames[0::2] == [frames[0]] * 3 and frames[1::2] == [frames[1]] * 3
    assert counts_of(conf, out) == [(0, "KEY_1")] * 6


def test_both_transmitters_can_be_chosen(tmp_path, lircd):
    """SET_TRANSMITTERS 1 sends on channel 0, 2 on channel 3 (the channel
    lines DTR and RTS both on); the box sends on one at a time."""
    conf = handset("nec")
    trace = tmp_path / "trace.txt"
    d = lircd(conf, f"sim:ir_out={tmp_path / 'out.mode2'},trace={trace}", "receive:0")
    # A client that stays keeps the driver, and so the one trace, open.
    irw = subprocess.Popen(["irw", str(d.socket)], stdout=subprocess.DEVNULL)
    channels = []
    for transmitter in ("2", "1", "2"):
        d.irsend("SET_TRANSMITTERS", transmitter)
        d.irsend("SEND_ONCE", "NEC_RD-427E", "KEY_POWER")
    for bad, said in [(["1", "2"], "could not set transmitters"), (["3"], "maximum of 2 transmitters"),
                      (["0"], "invalid argument")]:
        r = d.irsend("SET_TRANSMITTERS", *bad, check=False)
        assert r.returncode != 0, bad
        assert said in d.output(), (bad, d.output())
    assert "the box sends on one at a time" in d.output()
    d.irsend("SEND_ONCE", "NEC_RD-427E", "OFF")  # still on transmitter 2
    d.stop()
    irw.kill()
    irw.wait()
    for line in trace.read_text().splitlines():
        words = line.split()
        if words[1:3] == ["out", "0x3FC"]:
            channels.append(int(words[3], 16) & 3)
    # Each send selects its channel once.
    assert channels == [3, 0, 3, 3], channels
    assert decode(conf, tmp_path / "out.mode2") == ["KEY_POWER"] * 3 + ["OFF"]


def test_a_refused_option_changes_nothing(tmp_path, lircd):
    """irsend DRV_OPTION while lircd runs: a refused one is answered with an
    error and leaves the driver as it was; a good one holds from then on."""
    conf = handset("nec")
    out = tmp_path / "out.mode2"
    d = lircd(conf, f"sim:ir_out={out}", "receive:0")
    for key, value in [("capture_ms", "50"), ("channel", "1"), ("colour", "red")]:
        assert d.irsend("DRV_OPTION", key, value, check=False).returncode != 0
    d.irsend("SEND_ONCE", "NEC_RD-427E", "KEY_POWER")
    d.irsend("DRV_OPTION", "channel", "3")
    d.irsend("SEND_ONCE", "NEC_RD-427E", "OFF")
    d.stop()
    assert decode(conf, out) == ["KEY_POWER", "OFF"], d.output()
    assert d.output().count("(nothing changed)") == 3
    assert "not started" not in d.output()


def test_the_device_wins_over_the_com_option(tmp_path, lircd, monkeypatch):
    """lircd opens the device again after the options: --device=com2 and
    com:3 both name a port; COM2 holds (the box sits there only), and the
    log says so."""
    conf = handset("nec")
    out = tmp_path / "out.mode2"
    monkeypatch.setenv("KEL_PORT", f"sim:com=2,ir_out={out}")
    d = lircd(conf, "com2", "com:3|receive:0")
    d.irsend("SEND_ONCE", "NEC_RD-427E", "KEY_POWER")
    d.stop()
    assert "the device names COM2 and the driver option com:3: the device wins" in d.output()
    assert "COM2, send channel 0" in d.output()
    assert decode(conf, out) == ["KEY_POWER"]


def test_the_driver_lists_its_devices(tmp_path):
    """DRVCTL_GET_DEVICES, as mode2 --list-devices asks for it: the ports
    the kernel found a UART at, and the virtual box."""
    r = subprocess.run(["mode2", "--driver", "kel", "--plugindir", os.environ["KEL_PLUGIN_DIR"],
                        "--list-devices"], capture_output=True, text=True, timeout=60)
    assert r.returncode == 0, r.stderr
    lines = r.stdout.splitlines()
    assert any(line.startswith("sim ") for line in lines), r.stdout
    for line in lines:
        assert line.split()[0].startswith(("com", "hw:auto", "sim")), line


def test_only_carriers_far_from_the_box_are_named_and_nothing_is_dropped(tmp_path, lircd):
    """LIRC's default 38 kHz is the box's within 1 %: no word about it. A
    36 kHz remote is named once. Sends while the handset plays leave
    nothing dropped to say."""
    rc6 = handset("rc5").parent / "philips__HTS3544.lircd.conf"  # 36 kHz
    for conf, remote, key, warned in [(handset("nec"), "NEC_RD-427E", "KEY_POWER", 0),
                                      (rc6, "Philips_HTS3544", "KEY_POWER", 1)]:
        d = lircd(conf, f"sim:ir_out={tmp_path / 'out.mode2'}")
        for _ in range(4):
            d.irsend("SEND_ONCE", remote, key)
        d.stop()
        log = d.output()
        assert log.count("Hz carrier") == warned, log
        assert "dropped" not in log


# ---- receiving --------------------------------------------------------------

@pytest.mark.parametrize("kind", ["nec", "rc5"])
def test_a_held_key_comes_in_with_its_repeats(kind, tmp_path, lircd):
    """A key held down on the virtual handset (the frame and three repeats,
    as irsimsend -c 4 makes it) reaches irw with its rising repeat count,
    with the default options, so that lircrc's repeat and delay work."""
    conf = handset(kind)
    key = keys_of(conf)[1]
    held = simsend(conf, key, tmp_path, count=4)
    d = lircd(conf, f"sim:ir_in={held},presses=1")
    lines = d.irw(4, 60)
    assert [line.split()[1:3] for line in lines] == [[f"{n:02x}", key] for n in range(4)], (lines, d.output())


def test_mode2_shows_what_the_receiver_gave(tmp_path):
    """mode2 through the plugin: the receiver's own lengths, its pulse
    stretch included, nothing taken off; then, the handset quiet, the end
    of the signal as a kernel receiver reports it (a timeout), without
    waiting for a next signal."""
    frame = [889, 889, 889, 1778, 1778, 889, 889, 889, 889]
    press = tmp_path / "press.mode2"
    press.write_text("".join(f"{'pulse' if i % 2 == 0 else 'space'} {v}\n" for i, v in enumerate(frame)))
    for stretch in (0, 60):
        mode2 = subprocess.Popen(["mode2", "--driver", "kel", "--plugindir", os.environ["KEL_PLUGIN_DIR"],
                                  "--device", f"sim:ir_in={press},presses=1,stretch={stretch}"],
                                 stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
        lines, got = [], []
        deadline = time.monotonic() + 30
        try:
            while not (len(got) >= len(frame) and lines[-1].startswith("timeout")) and time.monotonic() < deadline:
                lines += read_lines(mode2, 1, deadline - time.monotonic())
                got = [(w[0], int(w[1])) for w in (line.split() for line in lines) if len(w) == 2
                       and w[0] in ("pulse", "space")]
                while got and got[0][0] != "pulse":
                    got.pop(0)
        finally:
            mode2.kill()
            mode2.wait()
        got = got[:len(frame)]
        want = [("pulse" if i % 2 == 0 else "space", v + (stretch if i % 2 == 0 else -stretch))
                for i, v in enumerate(frame)]
        assert [k for k, _ in got] == [k for k, _ in want], lines
        assert all(abs(a - b) <= 2 for (_, a), (_, b) in zip(got, want)), (stretch, got)
        end = lines[-1].split()
        assert end[0] == "timeout" and 200000 <= int(end[1]) < 400000, lines


def test_irrecord_learns_a_key_on_the_virtual_box(tmp_path):
    """LIRC's irrecord with the plugin and a handset that presses only when
    asked: quiet through irrecord's check for ambient light (its first 3
    s), then three presses of the key, from 5 s on, while it waits for the
    button. The configuration it writes decodes the key."""
    conf = handset("nec")
    template = tmp_path / "template.lircd.conf"
    template.write_text(conf.read_text())
    press = simsend(conf, "KEY_POWER", tmp_path)
    r = subprocess.run(["irrecord", "--driver", "kel", "--plugindir", os.environ["KEL_PLUGIN_DIR"],
                        "--device", f"sim:ir_in={press.name},press_at=5000*3,press_gap_ms=300",
                        template.name], input="\nLearned\nKEY_POWER\n\n", capture_output=True, text=True,
                       timeout=120, cwd=tmp_path)
    assert r.returncode == 0, r.stdout[-2000:] + r.stderr
    assert "No significant noise" in r.stdout, r.stdout
    learned = tmp_path / "Learned.lircd.conf"
    assert decode(learned, simsend(conf, "KEY_POWER", tmp_path)) == ["KEY_POWER"]
