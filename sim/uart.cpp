#include "uart.h"

namespace kel::sim {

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
                divisor_ = static_cast<uint16_t>((divisor_ & 0xFF00) | value);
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
            if (!shifting_) start_char(now);
            if (tx_count_ == 0) thr_interrupt_ = true;
            break;
        case IER:
            if (dlab) {
                divisor_ = static_cast<uint16_t>((divisor_ & 0x00FF) | (value << 8));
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
            update_pin(now);  // loopback holds the pin at mark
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

void Uart::start_char(Time t) {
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
    while (edge_next_ < edge_count_ && edge_time_[edge_next_] <= t) {
        data_mark_ = edge_mark_[edge_next_];
        update_pin(edge_time_[edge_next_]);
        ++edge_next_;
    }
    if (edge_next_ == edge_count_ && shifting_ && char_end_ <= t) {
        shifting_ = false;
        const Time end = char_end_;
        if (loopback()) receive(static_cast<uint8_t>(shift_byte_ & ((1 << (5 + (lcr_ & 3))) - 1)), end);
        if (tx_count_ > 0) {
            start_char(end);
            if (tx_count_ == 0) thr_interrupt_ = true;
        }
    }
    recompute_next_event();
}

void Uart::set_inputs(uint8_t levels, Time) {
    pins_in_ = levels & 0xF0;
    update_msr_levels();
}

void Uart::receive(uint8_t byte, Time t) {
    rx_activity_ = t;
    if (rx_count_ == rx_capacity()) {
        lsr_errors_ |= 0x02;  // overrun
        // Without the FIFO the new character replaces the unread one; a
        // full FIFO keeps its contents and the character is lost.
        if (!fifo_on_) rxq_[rx_head_] = byte;
        return;
    }
    rxq_[(rx_head_ + rx_count_) % 16] = byte;
    ++rx_count_;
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
    if (!tx_stuck_) thr_interrupt_ = true;
}

void Uart::clear_rx() { rx_head_ = rx_count_ = 0; }

void Uart::recompute_next_event() {
    if (edge_next_ < edge_count_)
        next_event_ = edge_time_[edge_next_];
    else
        next_event_ = shifting_ ? char_end_ : kNever;
}

}  // namespace kel::sim
