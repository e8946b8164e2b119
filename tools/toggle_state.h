/* SPDX-License-Identifier: GPL-2.0-or-later */
// Toggle bits kept between presses.
//
// Keys of protocols such as RC-5 and RC-6 carry a toggle bit that the
// handset flips at every new press and keeps while a key is held down, so
// that the receiver tells two presses of a key from one held key. A
// program that sends one press per run (kel ir send) or that restarts
// (lircd) forgets the last toggle; this store keeps it per name in one
// small file, so that presses alternate across runs of the kel tool,
// restarts of lircd with the kel plugin, and between the two.
//
// The file: $XDG_STATE_HOME/kel/toggles, else ~/.local/state/kel/toggles
// (state that is kept, not settings: it changes with every press); on the
// virtual box toggles-sim beside it. One
// "NAME 0|1" line per name, the toggle of its last press; "#" starts a
// comment. Every change is a read-modify-write under an exclusive flock
// on the file's name + ".lock", written beside the file and renamed over
// it, so that two programs pressing at once both count and a file is
// never left half written. A file that is not one of these (another
// program's file at that name, or one damaged by hand) is refused, never
// overwritten.
//
// Names are those of LIRC remotes or of protocols (whatever the caller
// keys presses by): 1 to 128 printable characters without blanks or "#".
#pragma once

#include <stdexcept>
#include <string>
#include <string_view>

namespace kel_tool {

class ToggleStateError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// The file a toggle is kept in when the caller names none; empty when
// neither XDG_STATE_HOME (an absolute path) nor HOME is set. The virtual
// box keeps its own, "toggles-sim" beside it, as it keeps its own
// settings, so that trying keys on it never changes what the next press
// of a real handset's key sends.
std::string default_toggle_path(bool virtual_box = false);

// Whether a name can be kept: 1 to 128 printable ASCII characters, no
// blank and no "#" (a name LIRC reads back as one word).
bool is_toggle_name(std::string_view name);

// The toggle of the next press of `name`, recorded as its last press: the
// opposite of the one recorded before, or true for a name never pressed
// (as LIRC's lircd gives a remote's first press after it starts). Creates
// the file and its folder when missing. Throws ToggleStateError naming
// the file (a damaged or foreign file, one that cannot be written) or
// the name; nothing is recorded then.
bool next_toggle(const std::string& path, const std::string& name);

// What next_toggle would return now, recording nothing (true when the
// file does not exist). Throws ToggleStateError as next_toggle does.
bool peek_toggle(const std::string& path, const std::string& name);

}  // namespace kel_tool
