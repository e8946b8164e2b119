/* SPDX-License-Identifier: GPL-2.0-or-later */
// The interface box behind the UART and the devices on its channels.
//
// The modem-control outputs DTR (bit 0) and RTS (bit 1) select one of four
// channels. Each channel has devices: they see the transmit line while
// their channel is selected and drive the modem-status inputs of the UART
// (CTS, DSR, RI, DCD). Channel 3 has the IR receiver, which drives DSR;
// channels 0 and 3 have the IR transmitter, whose LED follows the transmit
// line. Decks (deck.h) sit on channels 1 to 3; channel 3 keeps its IR
// devices beside a deck. Inputs driven by several devices are ORed, the
// receive line (idle at mark) is at space when any device holds it there.
#pragma once

#include <array>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <vector>

#include "sim.h"
#include "uart.h"

namespace kel::sim {

class Device {
public:
    virtual ~Device() = default;
    // The device's channel was selected (on) or left at t; mark is the
    // level of the transmit line at that moment. Every write to the
    // modem-control register that selects a channel selects it again.
    virtual void select(Time t, bool on, bool mark) {
        (void)t, (void)on, (void)mark;
    }
    // The transmit line changed level at t while the channel is selected.
    virtual void tx_line(Time t, bool mark) { (void)t, (void)mark; }
    // The next time the device has something to do, and doing it.
    virtual Time next_event() const { return kNever; }
    virtual void step(Time t) { (void)t; }
    // The levels it drives on the modem-status inputs (MSR bits 0x10 CTS,
    // 0x20 DSR, 0x40 RI, 0x80 DCD).
    virtual uint8_t levels() const { return 0; }
    // The level it puts on the UART's receive line (true: mark, idle).
    virtual bool rx_mark() const { return true; }
};

// The IR receiver module: plays the handset's signal onto DSR. The
// handset is pressed `presses` times; the first press starts 300 ms after
// the channel is selected, each later one `press_gap_ms` after the end of
// the one before. With press_at it is pressed only then, on the virtual
// clock, whatever the channel: what it sends while channel 3 is not
// selected goes unheard.
class IrReceiver final : public Device {
public:
    explicit IrReceiver(const Options& o);
    void select(Time t, bool on, bool mark) override;
    Time next_event() const override { return next_ < edges_.size() ? edges_[next_] : kNever; }
    void step(Time t) override;
    uint8_t levels() const override { return (level_ ? 0x20 : 0); }

private:
    // Lays out the edges of the next press, starting at press_start_ (with
    // press_at: at the next time asked for when those of the last are done).
    void next_press();

    std::vector<int32_t> signal_;
    std::vector<Options::PressAt> press_at_;
    size_t next_at_ = 0;
    int64_t presses_, gap_ms_, stretch_us_, jitter_us_;
    bool idle_;
    Rng rng_;
    int64_t presses_left_ = 0;
    Time press_start_ = 0;
    std::vector<Time> edges_;  // of the press under way
    size_t next_ = 0;
    bool level_;
};

// The IR transmitter: its LED is lit while the transmit line is at the
// space level. With ir_out it writes what it emits as mode2 text,
// demodulated from the carrier.
class IrTransmitter final : public Device {
public:
    explicit IrTransmitter(std::FILE* out);
    ~IrTransmitter() override;
    void select(Time t, bool on, bool mark) override;
    void tx_line(Time t, bool mark) override;
    Time next_event() const override { return in_pulse_ && !on_ ? pulse_done_at_ : close_at_; }
    void step(Time t) override;

    // Dark time after which a send counts as finished; its length is the
    // space written at the end. It is longer than any pause inside a
    // learned signal (a capture ends after half a second of quiet), so
    // those are written as they are.
    static constexpr Time kSendEnd = 500 * kTicksPerMs;

private:
    void lit(Time t);
    void dark(Time t);
    void finish_pulse();
    void close_send();
    void write(const char* kind, Time length);

    std::FILE* out_;
    bool connected_ = false, mark_ = true, on_ = false;
    bool in_pulse_ = false, have_prev_ = false;
    bool fresh_;  // nothing written to the file yet
    Time flash_start_ = 0, last_dark_ = 0, pulse_start_ = 0, pulse_end_ = 0, prev_end_ = 0;
    Time pulse_done_at_ = kNever, close_at_ = kNever;
};

class Box final : public LineListener {
public:
    Box(Uart& uart, const Options& options, std::FILE* ir_out, std::FILE* deck_log);

    void tx_line(Time t, bool mark) override;
    // After every write to MCR: the channel the pins select now.
    void mcr_written(Time t);
    Time next_event() const;
    void step(Time t);
    int channel() const { return channel_; }

private:
    void refresh_inputs(Time t);

    Uart& uart_;
    std::vector<std::unique_ptr<Device>> devices_;
    std::array<std::vector<Device*>, 4> channels_;
    int channel_ = 0;
};

}  // namespace kel::sim
