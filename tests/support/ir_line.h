/* SPDX-License-Identifier: GPL-2.0-or-later */
// A small timed model of the IR lines for unit tests: a clock that every
// port access, counter read and busy-loop turn moves on; the IR receiver
// driving DSR from a list of edge times; and a 7N1 transmitter at 115200
// baud whose characters are turned back into carrier pulses.
#pragma once

#include <cstdint>
#include <vector>

#include "platform/platform.h"

namespace kel::test {

constexpr int64_t kPsPerUs = 1'000'000;

struct IrLineState {
    // Time, in picoseconds.
    int64_t now_ps = 0;
    int64_t access_ps = 1 * kPsPerUs;  // per port access
    int64_t counter_read_ps = 50'000;  // per counter read
    int64_t turns_per_ms = 95000;
    int64_t frequency = 10'000'000;
    uint16_t base = 0x3F8;

    // Receiver: DSR starts at idle level and toggles at every edge time.
    bool dsr_idle = false;
    std::vector<int64_t> dsr_edges_ps;
    size_t next_edge = 0;
    int64_t msr_reads = 0;
    int64_t counter_reads = 0;

    // Transmitter. stuck: THRE never comes and nothing written goes out.
    bool stuck = false;
    int64_t char_ps = 78'125'000;  // 9 bit times at 115200 baud
    struct Sent {
        int64_t start_ps;
        uint8_t value;
    };
    std::vector<Sent> sent;       // characters in the order they left
    std::vector<Sent> written;    // THR writes with the time of the write
    std::vector<Sent> queued;     // waiting in the transmit FIFO
    int64_t shift_free_ps = 0;    // the shift register is busy until then
    int64_t lsr_reads = 0;

    // Appends a signal of lengths (microseconds, pulse first) whose first
    // edge comes at start_us.
    void add_signal(int64_t start_us, const std::vector<int64_t>& lengths_us);
};

// A pulse or a pause seen on the transmit line, in picoseconds.
struct Burst {
    int64_t start_ps;
    int64_t length_ps;
};

// The carrier pulses in the characters sent: 0 bits closer together than
// three carrier periods form one pulse, which lasts from the start of its
// first period to the end of its last.
std::vector<Burst> carrier_pulses(const IrLineState& s);

// Installs the model as the library's platform; the state lives until the
// next install.
IrLineState& install_ir_line();

}  // namespace kel::test
