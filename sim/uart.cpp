// SPDX-License-Identifier: GPL-2.0-or-later
#include "uart.h"

#include <algorithm>

namespace kel::sim {

Uart::Uart(bool tx_stuck, uint64_t seed, bool phase_reset) : tx_stuck_(tx_stuck), phase_reset_(phase_reset) {
    // The divisor latch is 0 at power-on (taken as 65536): the baud clock
    // stands anywhere in its long bit.
    Rng rng(seed * 0xA24BAED4963EE407ULL + 3);
    clock_origin_ = -rng.between(0, bit_ticks() - 1);
}

Time Uart::char_ticks() const {
    const Time bit = bit_ticks();
    const int word = 5 + (lcr_ & 3);
    const Time stop = (lcr_ & 0x04) ? (word == 5 ? bit + bit / 2 : 2 * bit) : bit;
    return bit * (1 + word + ((lcr_ & 0x08) ? 1 : 0)) + stop;
}

void Uart::write(int reg, uint8_t value, Time now) {
    const bool dlab = (lcr_ & 0x80) != 0;
    switch (reg) {
        case RBR:
            if (dlab) {
                const Time old_bit = bit_ticks();
                divisor_ = static_cast<uint16_t>((divisor_ & 0xFF00) | value);
                divisor_written(now, old_bit);
                break;
            }
            thr_interrupt_ = false;  // writing THR answers the THRE interrupt
            if (tx_stuck_) break;    // the byte never leaves; THRE stays clear
            if (tx_count_ == tx_capacity()) {
                // A full holding register is overwritten; a full FIFO drops
                // the byte.
                if (!fifo_on_) txq_[tx_head_] = value;
                break;
            }
            txq_[(tx_head_ + tx_count_) % 16] = value;
            ++tx_count_;
            if (!shifting_ && load_at_ == kNever) schedule_load(now);
            break;
        case IER:
            if (dlab) {
                const Time old_bit = bit_ticks();
                divisor_ = static_cast<uint16_t>((divisor_ & 0x00FF) | (value << 8));
                divisor_written(now, old_bit);
            } else {
                const bool was = (ier_ & 0x02) != 0;
                ier_ = value & 0x0F;
                // Enabling the THRE interrupt with THR empty raises it.
                if (!was && (ier_ & 0x02) && tx_count_ == 0 && !tx_stuck_) thr_interrupt_ = true;
            }
            break;
        case IIR: {  // FCR on write
            const bool on = (value & 0x01) != 0;
            if (on != fifo_on_) {
                // Switching the FIFOs on or off empties both.
                clear_tx();
                clear_rx();
                fifo_on_ = on;
            }
            if (on) {
                if (value & 0x02) clear_rx();
                if (value & 0x04) clear_tx();
                static constexpr int kTrigger[4] = {1, 4, 8, 14};
                rx_trigger_ = kTrigger[value >> 6];
            }
            break;
        }
        case LCR:
            lcr_ = value;
            update_pin(now);  // break
            break;
        case MCR:
            mcr_ = value & 0x1F;
            update_msr_levels();
            update_pin(now);         // loopback holds the pin at mark
            rx_input_changed(now);  // and feeds the shifter to the receiver
            break;
        case SCR: scr_ = value; break;
        default: break;  // LSR and MSR are not written
    }
    recompute_next_event();
}

uint8_t Uart::read_other(int reg, Time now) {
    const bool dlab = (lcr_ & 0x80) != 0;
    switch (reg) {
        case RBR:
            if (dlab) return static_cast<uint8_t>(divisor_ & 0xFF);
            if (rx_count_ > 0) {
                rbr_last_ = rxq_[rx_head_];
                rx_head_ = (rx_head_ + 1) % 16;
                --rx_count_;
                // The next character's errors show once it is at the top.
                if (rx_count_ > 0) lsr_errors_ |= rxerr_[rx_head_];
            }
            rx_activity_ = now;
            return rbr_last_;
        case IER: return dlab ? static_cast<uint8_t>(divisor_ >> 8) : ier_;
        case IIR: {
            uint8_t id = 0x01;  // nothing pending
            const bool timeout =
                fifo_on_ && rx_count_ > 0 && now - rx_activity_ >= 4 * char_ticks();
            if ((ier_ & 0x04) && lsr_errors_) {
                id = 0x06;
            } else if ((ier_ & 0x01) && rx_count_ >= (fifo_on_ ? rx_trigger_ : 1)) {
                id = 0x04;
            } else if ((ier_ & 0x01) && timeout) {
                id = 0x0C;
            } else if ((ier_ & 0x02) && thr_interrupt_) {
                id = 0x02;
                thr_interrupt_ = false;  // reading IIR answers it
            } else if ((ier_ & 0x08) && msr_deltas_) {
                id = 0x00;
            }
            return fifo_on_ ? static_cast<uint8_t>(id | 0xC0) : id;
        }
        case LCR: return lcr_;
        case MCR: return mcr_;
        case SCR: return scr_;
        default: return 0xFF;
    }
}

void Uart::divisor_written(Time t, Time old_bit) {
    if (phase_reset_) {
        // The divisor counter reloads at once: the baud clock starts afresh.
        clock_origin_ = t;
    } else {
        // The clock runs on at the new rate: the share of the bit that has
        // passed at t stays as it was.
        const Time bit = bit_ticks();
        Time into = (t - clock_origin_) % old_bit;
        if (into < 0) into += old_bit;
        const auto scaled = static_cast<__int128>(into) * bit / old_bit;
        clock_origin_ = t - static_cast<Time>(scaled);
    }
    divisor_warned_ = false;
    if (load_at_ != kNever) schedule_load(t);
}

void Uart::schedule_load(Time t) {
    const Time bit = bit_ticks();
    const Time earliest = t + bit / 2;  // 8 ticks of the 16x clock
    const Time k = (earliest - clock_origin_ + bit - 1) / bit;
    load_at_ = clock_origin_ + k * bit;
}

void Uart::check_divisor(Time t) {
    if (divisor_ != 0 || divisor_warned_) return;
    divisor_warned_ = true;
    if (warn_) warn_(t, "divisor 0: the chip's baud rate is undefined; taken as 65536");
}

void Uart::start_char(Time t) {
    check_divisor(t);
    shift_byte_ = txq_[tx_head_];
    tx_head_ = (tx_head_ + 1) % 16;
    --tx_count_;

    const Time bit = bit_ticks();
    const int word = 5 + (lcr_ & 3);
    edge_count_ = edge_next_ = 0;
    bool level = data_mark_;
    Time pos = t;
    auto put = [&](bool mark, Time length) {
        if (mark != level) {
            edge_time_[edge_count_] = pos;
            edge_mark_[edge_count_] = mark;
            ++edge_count_;
            level = mark;
        }
        pos += length;
    };
    put(false, bit);  // start bit
    int ones = 0;
    for (int i = 0; i < word; ++i) {
        const bool b = (shift_byte_ >> i) & 1;
        ones += b;
        put(b, bit);
    }
    if (lcr_ & 0x08) {
        bool p;
        if (lcr_ & 0x20)
            p = !(lcr_ & 0x10);  // stick parity
        else if (lcr_ & 0x10)
            p = (ones & 1) != 0;  // even
        else
            p = (ones & 1) == 0;  // odd
        put(p, bit);
    }
    put(true, (lcr_ & 0x04) ? (word == 5 ? bit + bit / 2 : 2 * bit) : bit);
    char_end_ = pos;
    shifting_ = true;
}

void Uart::step(Time t) {
    // Transmitter edges, the ends of characters, the start of a character
    // and receiver samples, in time order (the transmitter first when they
    // coincide).
    for (;;) {
        Time tx = edge_next_ < edge_count_ ? edge_time_[edge_next_] : (shifting_ ? char_end_ : kNever);
        tx = std::min(tx, load_at_);
        if (tx <= t && tx <= rx_next_) {
            if (tx == load_at_) {
                load_at_ = kNever;
                if (tx_count_ > 0 && !shifting_) {
                    start_char(tx);
                    if (tx_count_ == 0) thr_interrupt_ = true;
                }
            } else if (edge_next_ < edge_count_) {
                data_mark_ = edge_mark_[edge_next_];
                ++edge_next_;
                update_pin(tx);
                if (loopback()) rx_input_changed(tx);
            } else {
                shifting_ = false;
                if (tx_count_ > 0) {
                    start_char(tx);
                    if (tx_count_ == 0) thr_interrupt_ = true;
                }
            }
        } else if (rx_next_ <= t) {
            rx_sample(rx_next_);
        } else {
            break;
        }
    }
    recompute_next_event();
}

void Uart::set_inputs(uint8_t levels, Time) {
    pins_in_ = levels & 0xF0;
    update_msr_levels();
}

void Uart::set_rx_line(Time t, bool mark) {
    if (mark == rx_pin_mark_) return;
    rx_pin_mark_ = mark;
    if (!loopback()) rx_input_changed(t);
    recompute_next_event();
}

void Uart::rx_input_changed(Time t) {
    const bool mark = rx_input_mark();
    if (mark == rx_seen_mark_) return;
    rx_seen_mark_ = mark;
    if (rx_state_ == Rx::WaitMark && mark)
        rx_state_ = Rx::Idle;
    else if (rx_state_ == Rx::Idle && !mark)
        rx_begin(t, 0);
    // While a character is being received the samples read the line.
}

void Uart::rx_begin(Time start, int first_sample) {
    check_divisor(start);
    rx_state_ = Rx::Receiving;
    rx_start_ = start;
    rx_bit_ = bit_ticks();
    rx_word_ = 5 + (lcr_ & 3);
    rx_lcr_ = lcr_;
    rx_sample_ = first_sample;
    rx_data_ = 0;
    rx_ones_ = 0;
    rx_parity_error_ = false;
    rx_all_space_ = true;
    rx_next_ = start + rx_bit_ / 2 + first_sample * rx_bit_;
}

void Uart::rx_sample(Time t) {
    const bool mark = rx_input_mark();
    const bool parity = (rx_lcr_ & 0x08) != 0;
    const int stop = 1 + rx_word_ + (parity ? 1 : 0);
    if (mark) rx_all_space_ = false;
    if (rx_sample_ == 0) {
        // A start bit that is back at mark in its middle was a glitch.
        if (mark) {
            rx_state_ = Rx::Idle;
            rx_next_ = kNever;
            return;
        }
    } else if (rx_sample_ <= rx_word_) {
        if (mark) {
            rx_data_ = static_cast<uint8_t>(rx_data_ | (1 << (rx_sample_ - 1)));
            ++rx_ones_;
        }
    } else if (rx_sample_ < stop) {
        bool want;
        if (rx_lcr_ & 0x20)
            want = !(rx_lcr_ & 0x10);  // stick parity
        else if (rx_lcr_ & 0x10)
            want = (rx_ones_ & 1) != 0;  // even
        else
            want = (rx_ones_ & 1) == 0;  // odd
        rx_parity_error_ = mark != want;
    } else {
        // The first stop bit: the character goes to RBR now, in its middle.
        const uint8_t pe = rx_parity_error_ ? 0x04 : 0;
        if (mark) {
            rx_deliver(t, rx_data_, pe);
            rx_state_ = Rx::Idle;
            rx_next_ = kNever;
        } else if (rx_all_space_) {
            // The line stayed at space for a whole character: a break. One
            // 0x00 is loaded, and the receiver waits for mark.
            rx_deliver(t, 0x00, 0x10 | 0x08);
            rx_state_ = Rx::WaitMark;
            rx_next_ = kNever;
        } else {
            // Framing error. The receiver takes the space where the stop
            // bit should have been for the next start bit, already checked
            // in its middle, and goes on with its data bits.
            rx_deliver(t, rx_data_, static_cast<uint8_t>(pe | 0x08));
            rx_begin(rx_start_ + stop * rx_bit_, 1);
        }
        return;
    }
    ++rx_sample_;
    rx_next_ += rx_bit_;
}

void Uart::rx_deliver(Time t, uint8_t byte, uint8_t errors) {
    rx_activity_ = t;
    if (rx_count_ == rx_capacity()) {
        lsr_errors_ |= 0x02;  // overrun
        // Without the FIFO the new character replaces the unread one; a
        // full FIFO keeps its contents and the character is lost.
        if (!fifo_on_) {
            rxq_[rx_head_] = byte;
            rxerr_[rx_head_] = errors;
            lsr_errors_ |= errors;
        }
        return;
    }
    const int at = (rx_head_ + rx_count_) % 16;
    rxq_[at] = byte;
    rxerr_[at] = errors;
    if (++rx_count_ == 1) lsr_errors_ |= errors;
}

void Uart::update_pin(Time t) {
    const bool mark = loopback() || ((lcr_ & 0x40) ? false : data_mark_);
    if (mark == pin_mark_) return;
    pin_mark_ = mark;
    if (listener_) listener_->tx_line(t, mark);
}

void Uart::update_msr_levels() {
    uint8_t lv = pins_in_;
    if (loopback()) {
        // Loopback feeds RTS to CTS, DTR to DSR, OUT1 to RI, OUT2 to DCD.
        lv = 0;
        if (mcr_ & 0x02) lv |= 0x10;
        if (mcr_ & 0x01) lv |= 0x20;
        if (mcr_ & 0x04) lv |= 0x40;
        if (mcr_ & 0x08) lv |= 0x80;
    }
    const uint8_t changed = lv ^ msr_levels_;
    if (changed & 0x10) msr_deltas_ |= 0x01;
    if (changed & 0x20) msr_deltas_ |= 0x02;
    if ((changed & 0x40) && !(lv & 0x40)) msr_deltas_ |= 0x04;  // trailing edge of RI
    if (changed & 0x80) msr_deltas_ |= 0x08;
    msr_levels_ = lv;
}

void Uart::clear_tx() {
    tx_head_ = tx_count_ = 0;
    load_at_ = kNever;
    if (!tx_stuck_) thr_interrupt_ = true;
}

void Uart::clear_rx() { rx_head_ = rx_count_ = 0; }

void Uart::recompute_next_event() {
    Time tx = kNever;
    if (edge_next_ < edge_count_)
        tx = edge_time_[edge_next_];
    else if (shifting_)
        tx = char_end_;
    next_event_ = std::min({tx, load_at_, rx_next_});
}

}  // namespace kel::sim
