/* SPDX-License-Identifier: GPL-2.0-or-later */
// Where a byte sent into a Sony telegram of the virtual box lands, worked
// out from the box's own timing: the oracle that the bus measurements are
// held against.
//
// A Sony slot's start edge reaches CTS bus_latency_us plus 0 to
// bus_jitter_us later; the poll that sees it comes up to one port access
// after that (half of one on the mean), the delay's loop runs, and the
// write of the byte takes one access more. The UART then starts the byte
// on its baud clock, half a bit to one and a half bits after the write,
// and the deck reads each bit in the middle of its cell: the start bit
// lands on bit position c at every phase of that clock exactly when the
// write comes c bits after the slot's start edge.
//
// Header-only, so that the benchmarks can use it without the test
// framework.
#pragma once

#include <cstdint>

namespace kel::test {

constexpr double kSonyBitUs = 1e6 / 9600;

// The ideal delay in microseconds from the seen start edge to the write
// for bit position c (negative: the write would have to come before the
// edge is seen).
inline double ideal_delay_us(int c, double latency_us, double jitter_us, double reads_per_s) {
    return c * kSonyBitUs - latency_us - jitter_us / 2 - 1.5e6 / reads_per_s;
}

// The same in loop turns.
inline double ideal_delay_turns(int c, double latency_us, double jitter_us, double reads_per_s, double turns_per_ms) {
    return ideal_delay_us(c, latency_us, jitter_us, reads_per_s) * turns_per_ms / 1000;
}

}  // namespace kel::test
