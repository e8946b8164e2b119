// SPDX-License-Identifier: GPL-2.0-or-later
#include "box.h"

#include <algorithm>

#include "deck.h"

namespace kel::sim {

// ---- IR receiver ---------------------------------------------------------

namespace {
// a + b for b >= 0, or kNever when the sum is beyond the virtual clock's
// range (about 11.8 days): such a time never comes.
Time later(Time a, Time b) {
    Time sum;
    return __builtin_add_overflow(a, b, &sum) || sum >= kNever ? kNever : sum;
}
}  // namespace

IrReceiver::IrReceiver(const Options& o)
    : signal_(o.signal),
      presses_(o.presses),
      gap_ms_(o.press_gap_ms),
      stretch_us_(o.stretch_us),
      jitter_us_(o.jitter_us),
      idle_(o.ir_idle != 0),
      rng_(o.seed * 0x2545F4914F6CDD1DULL + 1),
      level_(o.ir_idle != 0) {
    press_at_ = o.press_at;
    press_start_ = kNever;
    next_press();
}

void IrReceiver::select(Time t, bool on, bool) {
    // Leaving the channel only hides the receiver; selecting it starts the
    // handset's presses afresh, unless they come at times of their own.
    if (!on || !press_at_.empty()) return;
    level_ = idle_;
    presses_left_ = presses_;
    press_start_ = later(t, 300 * kTicksPerMs);
    edges_.clear();
    next_ = 0;
    next_press();
}

void IrReceiver::next_press() {
    edges_.clear();
    next_ = 0;
    if (presses_left_ <= 0 && next_at_ < press_at_.size()) {
        // The next presses asked for, no earlier than the last one allows.
        const Options::PressAt& p = press_at_[next_at_++];
        const Time at = later(0, p.at_ms * kTicksPerMs);
        press_start_ = press_start_ >= kNever ? at : std::max(at, press_start_);
        presses_left_ = p.count;
    }
    if (presses_left_ <= 0 || press_start_ >= kNever) return;
    --presses_left_;
    Time pos = press_start_;
    const size_t n = signal_.size();
    bool cut = false;
    for (size_t k = 0; k <= n; ++k) {
        // Edge k starts a pulse when k is even and ends one when k is odd;
        // the receiver holds every pulse `stretch` longer.
        Time e = later(pos, (k & 1) ? stretch_us_ * kTicksPerUs : 0);
        if (jitter_us_ > 0) {
            const Time j = rng_.between(-jitter_us_ * 1000, jitter_us_ * 1000) * kTicksPerNs;
            e = j > 0 ? later(e, j) : e + j;
        }
        // Edges keep their order and at least a microsecond apart.
        if (!edges_.empty()) e = std::max(e, later(edges_.back(), kTicksPerUs));
        // An edge beyond the end of virtual time never comes, and neither
        // does anything after it.
        if (e >= kNever) {
            cut = true;
            break;
        }
        edges_.push_back(e);
        if (k < n) pos = later(pos, signal_[k] * kTicksPerUs);
    }
    press_start_ = cut ? kNever
                       : std::max(later(pos, gap_ms_ * kTicksPerMs), later(edges_.back(), kTicksPerUs));
}

void IrReceiver::step(Time t) {
    while (next_ < edges_.size() && edges_[next_] <= t) {
        level_ = !level_;
        if (++next_ == edges_.size()) next_press();
    }
}

// ---- IR transmitter --------------------------------------------------------

IrTransmitter::IrTransmitter(std::FILE* out) : out_(out) {
    std::fseek(out_, 0, SEEK_END);
    fresh_ = std::ftell(out_) == 0;
}

IrTransmitter::~IrTransmitter() {
    if (on_) pulse_end_ = std::max(pulse_end_, flash_start_ + kCarrierPeriod);
    close_send();
}

void IrTransmitter::select(Time t, bool on, bool mark) {
    connected_ = on;
    tx_line(t, mark);
}

void IrTransmitter::tx_line(Time t, bool mark) {
    mark_ = mark;
    const bool should = connected_ && !mark_;
    if (should && !on_)
        lit(t);
    else if (!should && on_)
        dark(t);
}

void IrTransmitter::lit(Time t) {
    on_ = true;
    close_at_ = kNever;
    // Carrier periods less than three periods apart belong to one pulse;
    // after that the pulse is finished and this flash starts the next.
    if (!in_pulse_) {
        if (have_prev_) write("space", t - prev_end_);
        // Decoders want quiet in front of the first frame too; later sends
        // have the long space that ended the one before.
        if (fresh_) write("space", kSendEnd);
        fresh_ = false;
        in_pulse_ = true;
        pulse_start_ = pulse_end_ = t;
    }
    flash_start_ = t;
}

void IrTransmitter::dark(Time t) {
    on_ = false;
    last_dark_ = t;
    // A pulse ends with the end of its last carrier period.
    pulse_end_ = std::max({pulse_end_, t, flash_start_ + kCarrierPeriod});
    pulse_done_at_ = t + 3 * kCarrierPeriod;
}

void IrTransmitter::finish_pulse() {
    write("pulse", pulse_end_ - pulse_start_);
    std::fflush(out_);
    prev_end_ = pulse_end_;
    have_prev_ = true;
    in_pulse_ = false;
    close_at_ = pulse_end_ + kSendEnd;
}

void IrTransmitter::step(Time t) {
    if (in_pulse_ && !on_ && t >= pulse_done_at_)
        finish_pulse();
    else if (t >= close_at_)
        close_send();
}

void IrTransmitter::close_send() {
    close_at_ = kNever;
    if (in_pulse_) finish_pulse();
    if (have_prev_) write("space", kSendEnd);
    have_prev_ = false;
    close_at_ = kNever;
    std::fflush(out_);
}

void IrTransmitter::write(const char* kind, Time length) {
    const long long us = (length + kTicksPerUs / 2) / kTicksPerUs;
    std::fprintf(out_, "%s %lld\n", kind, us);
}

// ---- Box -------------------------------------------------------------------

Box::Box(Uart& uart, const Options& options, std::FILE* ir_out, std::FILE* deck_log) : uart_(uart) {
    auto receiver = std::make_unique<IrReceiver>(options);
    channels_[3].push_back(receiver.get());
    devices_.push_back(std::move(receiver));
    if (ir_out) {
        auto transmitter = std::make_unique<IrTransmitter>(ir_out);
        channels_[0].push_back(transmitter.get());
        channels_[3].push_back(transmitter.get());
        devices_.push_back(std::move(transmitter));
    }
    Deck* decks[4] = {};
    for (int n = 1; n <= 3; ++n) {
        auto deck = make_deck(n, options.deck[n - 1], options, deck_log);
        if (!deck) continue;
        decks[n] = static_cast<Deck*>(deck.get());
        channels_[n].push_back(deck.get());
        devices_.push_back(std::move(deck));
    }
    // A recorder fed by another deck's output.
    for (int n = 1; n <= 3; ++n)
        if (decks[n] && options.deck[n - 1].input > 0) decks[n]->set_input(decks[options.deck[n - 1].input]);
    // At power-on MCR is 0: channel 0.
    for (Device* d : channels_[0]) d->select(0, true, true);
    refresh_inputs(0);
}

void Box::tx_line(Time t, bool mark) {
    for (Device* d : channels_[channel_]) d->tx_line(t, mark);
    // On a wired bus the UART hears its own transmit line.
    refresh_inputs(t);
}

void Box::mcr_written(Time t) {
    const int next = uart_.dtr_rts_pins();
    const bool mark = uart_.tx_pin_mark();
    for (Device* d : channels_[channel_])
        if (std::find(channels_[next].begin(), channels_[next].end(), d) == channels_[next].end())
            d->select(t, false, mark);
    channel_ = next;
    for (Device* d : channels_[channel_]) d->select(t, true, mark);
    refresh_inputs(t);
}

Time Box::next_event() const {
    Time t = kNever;
    for (const auto& d : devices_) t = std::min(t, d->next_event());
    return t;
}

void Box::step(Time t) {
    for (const auto& d : devices_)
        if (d->next_event() <= t) d->step(t);
    refresh_inputs(t);
}

void Box::refresh_inputs(Time t) {
    uint8_t levels = 0;
    bool rx_mark = true;
    for (Device* d : channels_[channel_]) {
        levels |= d->levels();
        rx_mark = rx_mark && d->rx_mark();
    }
    uart_.set_inputs(levels, t);
    uart_.set_rx_line(t, rx_mark);
}

}  // namespace kel::sim
