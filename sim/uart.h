/* SPDX-License-Identifier: GPL-2.0-or-later */
// A 16550 UART in virtual time.
//
// Registers and their side effects as on the chip: the divisor latch
// behind DLAB, word length, stop bits, parity and break in LCR, IER and
// the interrupt identification in IIR, FCR with 16-byte FIFOs, THR and
// the transmit shift register with real character timing, a receiver that
// samples its input pin bit by bit, LSR (DR, OE, PE, FE, BI, THRE, TEMT,
// FIFO error), RBR, MSR with change bits cleared by reading, MCR with DTR,
// RTS, OUT1, OUT2 and loopback, and the scratch register.
//
// The baud generator runs freely: its 16x clock divides the input clock by
// the divisor from power-on (at a phase the seed chooses). A write of the
// divisor latch changes its rate from then on and keeps its bit phase, or,
// on a chip that reloads the counter (phase_reset), restarts it at the
// write. The transmitter shifts on every 16th
// tick of it, so a byte written into an idle transmitter starts its start
// bit at the first bit boundary at least 8 ticks after the write: 8 to 24
// ticks of the 16x clock later. THR stays full (THRE clear) until then.
//
// The UART never looks at a clock. Its owner brings it up to a time with
// step() at each time next_event() names, in order, and then reads or
// writes a register at that time.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <string>

#include "sim.h"

namespace kel::sim {

// Whoever is wired to the UART's transmit pin.
class LineListener {
public:
    virtual ~LineListener() = default;
    // The transmit pin changed level at t (true: mark, the idle level).
    virtual void tx_line(Time t, bool mark) = 0;
};

class Uart {
public:
    // Register offsets.
    enum : int { RBR = 0, IER = 1, IIR = 2, LCR = 3, MCR = 4, LSR = 5, MSR = 6, SCR = 7 };

    Uart(bool tx_stuck, uint64_t seed, bool phase_reset = false);

    void set_listener(LineListener* l) { listener_ = l; }
    // Told of what the chip leaves undefined (a divisor of 0 in use).
    void set_warning(std::function<void(Time, const std::string&)> w) { warn_ = std::move(w); }

    // One register access at time now (the UART has been stepped to now).
    uint8_t read(int reg, Time now) {
        switch (reg) {
            case LSR: return read_lsr();
            case MSR: return read_msr();
            default: return read_other(reg, now);
        }
    }
    void write(int reg, uint8_t value, Time now);

    // The next time something happens inside the UART, and doing it.
    Time next_event() const { return next_event_; }
    void step(Time t);

    // The levels the box puts on CTS, DSR, RI and DCD at t, as the MSR bits
    // 0x10, 0x20, 0x40, 0x80. In loopback the UART ignores them.
    void set_inputs(uint8_t levels, Time t);

    // The receive pin changed level at t (true: mark, the idle level).
    // The receiver looks for a start bit on every mark-to-space change
    // and samples each bit in the middle of its cell.
    void set_rx_line(Time t, bool mark);

    // Levels of the output pins: DTR and RTS as MCR bits 0 and 1 (both off
    // in loopback, where the chip disconnects them), the transmit pin.
    uint8_t dtr_rts_pins() const { return loopback() ? 0 : mcr_ & 3; }
    bool tx_pin_mark() const { return pin_mark_; }
    bool loopback() const { return (mcr_ & 0x10) != 0; }

    // The length of one character at the present line programming.
    Time char_ticks() const;

private:
    uint8_t read_lsr() {
        uint8_t v = lsr_errors_;
        if (rx_count_ > 0) v |= 0x01;
        if (fifo_on_ && fifo_holds_error()) v |= 0x80;
        if (tx_count_ == 0 && !tx_stuck_) v |= 0x20;
        if (tx_count_ == 0 && !shifting_ && !tx_stuck_) v |= 0x40;
        // Reading LSR clears the error bits; the errors of the character
        // at the top of the FIFO count as reported.
        lsr_errors_ = 0;
        if (rx_count_ > 0) rxerr_[rx_head_] = 0;
        return v;
    }
    uint8_t read_msr() {
        const uint8_t v = static_cast<uint8_t>(msr_levels_ | msr_deltas_);
        msr_deltas_ = 0;
        return v;
    }
    uint8_t read_other(int reg, Time now);

    Time bit_ticks() const { return (divisor_ == 0 ? 65536 : divisor_) * kBitAtDivisor1; }
    int tx_capacity() const { return fifo_on_ ? 16 : 1; }
    int rx_capacity() const { return fifo_on_ ? 16 : 1; }
    void start_char(Time t);
    // The transmitter takes the byte in THR at the next bit boundary at
    // least half a bit after t.
    void schedule_load(Time t);
    // old_bit: the bit length before the write.
    void divisor_written(Time t, Time old_bit);
    void check_divisor(Time t);
    void update_pin(Time t);
    void update_msr_levels();
    void clear_tx();
    void clear_rx();
    void recompute_next_event();

    // Receiver.
    bool rx_input_mark() const { return loopback() ? data_mark_ : rx_pin_mark_; }
    void rx_input_changed(Time t);
    void rx_sample(Time t);
    void rx_begin(Time start, int first_sample);
    void rx_deliver(Time t, uint8_t byte, uint8_t errors);
    // In the header, so that a line-status read calls nothing.
    bool fifo_holds_error() const {
        for (int i = 0; i < rx_count_; ++i)
            if (rxerr_[(rx_head_ + i) % 16]) return true;
        return false;
    }

    bool tx_stuck_;
    bool phase_reset_;
    LineListener* listener_ = nullptr;
    std::function<void(Time, const std::string&)> warn_;

    uint8_t ier_ = 0, lcr_ = 0, mcr_ = 0, scr_ = 0;
    uint16_t divisor_ = 0;
    Time clock_origin_ = 0;        // a bit boundary of the transmitter
    bool divisor_warned_ = false;  // divisor 0 reported since its last write
    bool fifo_on_ = false;
    int rx_trigger_ = 1;

    // Transmitter: the holding register or FIFO, and the shift register.
    std::array<uint8_t, 16> txq_{};
    int tx_head_ = 0, tx_count_ = 0;
    bool shifting_ = false;
    Time load_at_ = kNever;  // THR goes to the shift register then
    Time char_end_ = 0;
    uint8_t shift_byte_ = 0;
    // Level changes of the character being shifted out.
    std::array<Time, 16> edge_time_{};
    std::array<bool, 16> edge_mark_{};
    int edge_count_ = 0, edge_next_ = 0;
    bool data_mark_ = true;  // the shifter's output
    bool pin_mark_ = true;   // the transmit pin (break and loopback applied)
    bool thr_interrupt_ = false;

    // Receiver: RBR or FIFO, with the error bits (PE, FE, BI) of each
    // character; a character's errors show in LSR once it is at the top.
    std::array<uint8_t, 16> rxq_{};
    std::array<uint8_t, 16> rxerr_{};
    int rx_head_ = 0, rx_count_ = 0;
    uint8_t rbr_last_ = 0;
    Time rx_activity_ = 0;
    uint8_t lsr_errors_ = 0;  // OE, PE, FE, BI

    // The receive shift register. Idle: waiting for a mark-to-space
    // change; after a break it first waits for the line to return to mark.
    enum class Rx : uint8_t { Idle, Receiving, WaitMark };
    Rx rx_state_ = Rx::Idle;
    bool rx_pin_mark_ = true;   // the receive pin
    bool rx_seen_mark_ = true;  // the receiver's input at the last change
    Time rx_start_ = 0;         // start of the start bit being received
    Time rx_bit_ = 0;           // bit time, fixed when the start bit came
    int rx_word_ = 8;           // data bits, fixed likewise
    uint8_t rx_lcr_ = 0;        // the line control the character is read with
    int rx_sample_ = 0;         // the next sample: 0 start bit, then data, parity, stop
    uint8_t rx_data_ = 0;
    int rx_ones_ = 0;
    bool rx_parity_error_ = false;
    bool rx_all_space_ = true;  // every sample so far found space
    Time rx_next_ = kNever;     // time of the next sample

    // Modem status.
    uint8_t pins_in_ = 0;     // levels from outside
    uint8_t msr_levels_ = 0;  // bits 4..7 as seen (outside or loopback)
    uint8_t msr_deltas_ = 0;  // bits 0..3

    Time next_event_ = kNever;
};

}  // namespace kel::sim
