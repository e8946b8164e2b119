/* SPDX-License-Identifier: GPL-2.0-or-later */
// The kel lircd plugin's device text and driver options.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace kel_plugin {

struct Options {
    int com = 0;            // the com option, 1 to 8; 0: not given
    int device_com = 0;     // the COM port --device names, 1 to 8; 0: none
    int channel = -1;       // send channel 0 or 3; -1: the settings file's, else 0
    std::string port;       // a port text as KEL_PORT takes it; empty: KEL_PORT
    std::string settings;   // settings file; empty: the hardware's kept file
    bool receive = true;    // listen to the receiver
    int capture_ms = 0;     // given, 100 to 15000, no longer used; 0: not given
};

// lircd's --device: "auto" (or empty) for nothing, "comN", "N" or
// "/dev/ttySN" (COM N + 1) for the port, or a port text beginning with
// "hw" or "sim". False with why set for anything else, o unchanged.
bool apply_device(Options& o, const std::string& device, std::string* why);

// A driver option key:value as lircd hands it over. lircd cuts its
// --driver-options at '|'; LIRC's documentation writes key:value;key:value,
// which reaches the driver as one value with the other options behind a
// ';': both forms are taken. Every option of the value is checked before
// any is applied: one refused, o stays as it was. Returns 0, or
// DRV_ERR_BAD_OPTION for an unknown key (or an item without ':') and
// DRV_ERR_BAD_VALUE for a bad value, with why set.
int apply_option(Options& o, const std::string& key, const std::string& value, std::string* why);

// The COM port the options name, 0 when none does: the device's when it
// names one, else the com option (the device is what LIRC's tools hand
// round: lirc_options.conf, irrecord -d, mode2 -d, the device lists).
// When both name one, *note says which wins.
int chosen_com(const Options& o, std::string* note);

// A send channel with an IR emitter: the box emits on channels 0 and 3.
bool has_emitter(int channel);

// LIRC's transmitter mask (bit 0 transmitter 1, bit 1 transmitter 2) for a
// send channel, and back: transmitter 1 is channel 0, transmitter 2
// channel 3. channel_of_mask gives -1 for a mask of none, both, or others.
uint32_t mask_of_channel(int channel);
int channel_of_mask(uint32_t mask);

// Whether the options (else the environment's KEL_PORT, which may be null)
// select the virtual box.
bool on_virtual_box(const Options& o, const char* kel_port);

// The port text the driver hands the library: the options' port, else
// the environment's KEL_PORT (may be null); empty for neither. The virtual
// box runs on the machine's clock there (realtime=1) unless the text says
// realtime=0: lircd, irrecord and mode2 time keys in real time.
std::string port_text(const Options& o, const char* kel_port);

// The settings file to read: the one the options name; else, on the
// hardware, the kel tool's kept file ($XDG_CONFIG_HOME/kel/settings or
// ~/.config/kel/settings); on the virtual box none.
std::string settings_path(const Options& o, const char* kel_port);

// The devices the driver can open on this machine (DRVCTL_GET_DEVICES),
// each "DEVICE description": comN for each COM port where the kernel found
// a UART at the address the library gives COM N (sys_root/class/tty/ttySn,
// n = N - 1, with a port of that address and a type other than 0), then
// "hw:auto" when the kernel has UARTs at other addresses, then "sim", the
// virtual box.
std::vector<std::string> list_devices(const std::string& sys_root);

}  // namespace kel_plugin
