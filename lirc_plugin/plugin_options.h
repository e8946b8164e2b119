/* SPDX-License-Identifier: GPL-2.0-or-later */
// The kel lircd plugin's device text and driver options.
#pragma once

#include <string>

namespace kel_plugin {

struct Options {
    int com = 0;           // COM port 1 to 8; 0: the settings file's, else 1
    int channel = -1;      // IR_Sendekanal 0 to 3; -1: the settings file's, else 0
    std::string port;      // a port text as KEL_PORT takes it; empty: KEL_PORT
    std::string settings;  // settings file; empty: the hardware's kept file
    bool receive = true;   // run the capture thread
    int capture_ms = 1000; // how long one capture listens for a press
};

// lircd's --device: "auto" (or empty) for nothing, "comN", "N" or
// "/dev/ttySN" (COM N + 1) for the port, or a port text beginning with
// "hw" or "sim". False with why set for anything else.
bool apply_device(Options& o, const std::string& device, std::string* why);

// One driver option key:value. Returns 0, or DRV_ERR_BAD_OPTION for an
// unknown key and DRV_ERR_BAD_VALUE for a bad value, with why set.
int apply_option(Options& o, const std::string& key, const std::string& value, std::string* why);

// The settings file to read: the one the options name; else, on the
// hardware, the kel tool's kept file ($XDG_CONFIG_HOME/kel/settings or
// ~/.config/kel/settings); on the virtual box none. kel_port is the
// environment's KEL_PORT (may be null), which holds when the options name
// no port.
std::string settings_path(const Options& o, const char* kel_port);

}  // namespace kel_plugin
