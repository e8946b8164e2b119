// One transmission of a LIRC key as the box sends it: the pulse and pause
// lengths that LIRC's own encoder (send_buffer_put) put into its send
// buffer, followed by the gap that LIRC keeps after them. Shared by the
// kel tool (ir send --remote) and the lircd driver plugin, which link
// different LIRC libraries, so it lives in this header.
#pragma once

#include <lirc/ir_remote_types.h>
#include <lirc/transmit.h>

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

}  // namespace kel_tool
