/* SPDX-License-Identifier: GPL-2.0-or-later */
// A LIRC key as the box sends it: the pulse and pause lengths that LIRC's
// own encoder (send_buffer_put) produces for each transmission, each
// followed by the gap LIRC keeps after it. Shared by the kel tool (ir send
// --remote) and the lircd driver plugin, which link different LIRC
// libraries, so it lives in this header.
#pragma once

#include <lirc/ir_remote.h>
#include <lirc/ir_remote_types.h>
#include <lirc/transmit.h>

#include <cstddef>
#include <cstdint>
#include <vector>

namespace kel_tool {

// Appends the send buffer and the gap after it to lengths, which holds
// whole pulse-and-pause pairs. A buffer that ends with a pulse (LIRC's
// always does) gets the gap as its pause; one that ends with a pause has
// the gap added to it. A configuration without a gap gets fallback_gap,
// so that the command still ends with a pause before its next repetition.
inline void append_send_buffer(std::vector<int32_t>& lengths, lirc_t gap, int32_t fallback_gap) {
    const lirc_t* data = send_buffer_data();
    const int n = send_buffer_length();
    for (int i = 0; i < n; ++i) lengths.push_back(static_cast<int32_t>(data[i]));
    const int32_t closing = gap > 0 ? static_cast<int32_t>(gap) : fallback_gap;
    if (n % 2 == 1)
        lengths.push_back(closing);
    else if (n > 0)
        lengths.back() += closing;
}

// Encodes the first transmission of a key (LIRC's repeat_remote must be
// null, as it is when lircd starts a SEND_ONCE) and then `repeats` repeat
// transmissions, or with repeats < 0 those the remote asks for
// (min_repeat, left in repeat_countdown by the encoder), but no more than
// max_sends in all. The repeats are encoded with repeat_remote set to the
// remote, as lircd does, so they carry the remote's repeat code; afterwards
// repeat_remote is null again and repeat_countdown 0. Returns false when
// LIRC cannot encode the first transmission; sends then stays empty.
inline bool encode_transmissions(ir_remote* remote, ir_ncode* code, int repeats, size_t max_sends,
                                 int32_t fallback_gap, std::vector<std::vector<int32_t>>& sends) {
    if (!send_buffer_put(remote, code)) return false;
    sends.emplace_back();
    append_send_buffer(sends.back(), remote->min_remaining_gap, fallback_gap);
    int left = repeats >= 0 ? repeats : remote->repeat_countdown;
    repeat_remote = remote;
    while (left > 0 && sends.size() < max_sends) {
        if (!send_buffer_put(remote, code)) break;
        sends.emplace_back();
        append_send_buffer(sends.back(), remote->min_remaining_gap, fallback_gap);
        --left;
    }
    repeat_remote = nullptr;
    remote->repeat_countdown = 0;
    return true;
}

}  // namespace kel_tool
