# SPDX-License-Identifier: GPL-2.0-or-later
"""End to end: lircd --driver=kel on the virtual box, LIRC's tools, kel."""
import os
import subprocess
import time
from pathlib import Path

import pytest

from lirc_harness import TOOL, decode, handset, keys_of, read_lines, simsend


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
    irw = subprocess.Popen(["irw", str(d.socket)], stdout=subprocess.PIPE)
    try:
        lines = read_lines(irw, 1, 60)
    finally:
        irw.kill()
        irw.wait()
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
                                   ("com9", "", "device 'com9'"),
                                   (f"sim:ir_out={out}", "colour:red", "driver option colour:red")]:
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
             ("settings:settings", "COM4, send channel 2"),
             ("settings:settings|channel:1|com:3", "COM3, send channel 1"),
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
