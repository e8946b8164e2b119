/* SPDX-License-Identifier: GPL-2.0-or-later */
// The tape decks on the box's wire-bus channels.
//
// A deck sends one telegram per field on its own clock, whether or not its
// channel is selected, and advances its time code by what its status says.
// "Bus 1" is the active level of a bus.
//
// Sony: a wired line at 9600 baud. The deck sends eight byte slots per
// field, 14 bit times apart by default (start bit at bus 1, data bits
// least significant first with bus 1 for a 1 bit, stop bit at bus 0); the
// selected channel's bus is also driven by the UART's transmit line
// (space: bus 1). RxD sees the bus inverted, CTS sees it as it is, after
// the box's bus delay. The deck reads the bus in every slot, each bit in
// the middle of its cell, so that it knows what was on the wire, host and
// deck alike; it obeys 0x18 followed by a command byte in slots 0 and 1.
//
// Panasonic: DSR toggles at every run boundary and CTS carries the data:
// per field seven blocks of a long run and eight data runs with a short
// clock run between each two, then a gap that fills the field. CTS is on
// through a data run for a 0 bit and off otherwise (or, with
// pana_cts_early, from the change before the data run). The deck reads the
// host's transmit line (break: space) in the middle of every data run and
// obeys a command byte keyed into block 2.
#pragma once

#include <array>
#include <cstdint>
#include <cstdio>
#include <deque>
#include <memory>
#include <string>
#include <vector>

#include "box.h"
#include "sim.h"

namespace kel::sim {

class Deck : public Device {
public:
    void select(Time t, bool on, bool mark) override;
    void tx_line(Time t, bool mark) override;
    Time next_event() const override;
    void step(Time t) override;

    // The deck's time code in fields and its status byte (for tests).
    int64_t fields() const { return fields_; }
    int status() const { return status_; }
    // The deck whose picture this one records while in record.
    void set_input(const Deck* source) { input_ = source; }

protected:
    Deck(int channel, const DeckOptions& d, const Options& o, std::FILE* log);

    enum Kind : uint8_t { kDrive, kEnd, kQuiet };
    struct Event {
        Time t;
        Kind kind;
        uint8_t a, b;  // kDrive: what changes (see the makes)
    };

    // Sets the time from one telegram's start to the next and where in
    // the first one the deck's clock begins.
    void start_clock(Time period);
    // Lays out the events of the telegram that starts at origin_.
    virtual void build_telegram() = 0;
    virtual void on_drive(Time t, uint8_t a, uint8_t b) = 0;
    virtual void on_quiet(Time t) = 0;
    // The host's line changed (or the channel was selected or left).
    virtual void host_changed(Time t);
    // The telegram has ended: log it and act on what the host sent.
    virtual void on_end(Time t) = 0;
    // Field steps per field for a status byte.
    virtual int motion(int status) const = 0;
    // The status byte records (the tape moves and takes the input).
    virtual bool recording(int status) const = 0;
    // Takes the status of an obeyed command: at once, or after the deck's
    // reaction time; a start from still waits for the servo to lock.
    void obey(int status);

    // Where an edge of the telegram lands: nominal plus the deck's jitter.
    Time jittered(Time nominal);
    // Whether the host held its line at space at t, a time within the
    // telegram under way; the times asked must not decrease.
    bool host_space_at(Time t);
    void add(Time t, Kind kind, uint8_t a = 0, uint8_t b = 0);
    // Counts a command seen in this telegram (or none, -1); true when it
    // has now come in `accept` telegrams in a row (once per run).
    bool count_command(int command);
    // The time the telegram carries, in whole frames: |fields| rounded down
    // to an even number, with the sign.
    int64_t carried_fields() const;
    std::string time_text(int64_t fields) const;
    void write_log(Time end, const char* make, int kind, const std::string& bytes, const std::string& host);

    bool host_mark() const { return !selected_ || host_mark_; }
    // The kind of deckN_kinds that this telegram sends.
    int listed_kind() const { return kinds_[static_cast<size_t>(telegrams_ % static_cast<int64_t>(kinds_.size()))]; }
    // A length of the deck's own clock, which runs off by ppm_.
    Time scaled(Time nominal) const { return nominal + nominal / 1'000'000 * ppm_; }

    int channel_;
    int rate_;
    int ppm_;
    Time field_ticks_;
    Time jitter_ticks_;
    Time quiet_at_;
    int accept_;
    std::FILE* log_;
    Rng rng_;
    Time phase_ticks_;
    std::vector<int> kinds_;  // empty: the make's default turns
    int user_;
    int head_;
    bool spare_;

    int64_t fields_;
    int status_;
    int sent_status_ = -1;  // status of the last telegram sent; -1: none yet
    int64_t telegrams_ = 0;

    Time field_start_ = 0;  // nominal start of the telegram being sent
    Time origin_ = 0;       // and the start after deck_phase_us
    Time tel_start_ = 0;    // its first edge
    std::vector<Event> events_;
    size_t next_ = 0;
    Time build_at_ = 0;     // when the next telegram is laid out

    bool selected_ = false;
    bool host_mark_ = true;
    int last_command_ = -1;
    int command_run_ = 0;

    // The host's line from the telegram's layout to its end: the level
    // then and every change since (time, space).
    bool reading_host_ = false;
    bool host_space0_ = false;
    std::vector<std::pair<Time, bool>> host_edges_;
    size_t host_seen_ = 0;

    int react_, react_jitter_;
    int lock_fields_;
    int pending_ = -1;        // status taken when pending_in_ reaches 0
    int pending_in_ = 0;      // telegrams until then
    int lock_left_ = 0;       // fields the tape still stands for the servo
    int wind_;
    const Deck* input_ = nullptr;

private:
    void take(int status);
    void log_recorded_field();
};

class SonyDeck final : public Deck {
public:
    SonyDeck(int channel, const DeckOptions& d, const Options& o, std::FILE* log);
    Time next_event() const override;
    void step(Time t) override;
    uint8_t levels() const override { return cts_ ? 0x10 : 0; }
    bool rx_mark() const override { return !bus(); }

    static constexpr Time kBit = kTicksPerSecond / 9600;

private:
    void build_telegram() override;
    void on_drive(Time t, uint8_t a, uint8_t b) override;
    void on_quiet(Time t) override;
    void host_changed(Time t) override;
    void on_end(Time t) override;
    int motion(int status) const override;
    bool recording(int status) const override;

    bool bus() const { return drive_ || !host_mark(); }
    // The bus may have changed at t: CTS follows it through the delay.
    void bus_changed(Time t);

    Time bit_;   // one bit at 9600 baud of the deck's clock
    Time slot_;  // from one slot's start to the next
    bool drive_ = false;
    bool last_bus_ = false;
    bool cts_ = false;
    Time latency_, bus_jitter_;
    Rng bus_rng_;
    std::deque<std::pair<Time, bool>> cts_queue_;
    std::array<uint8_t, 8> bytes_{};       // what the deck sends
    std::array<Time, 8> slot_start_{};
    int kind_ = 0;
};

class PanasonicDeck final : public Deck {
public:
    PanasonicDeck(int channel, const DeckOptions& d, const Options& o, std::FILE* log);
    uint8_t levels() const override { return static_cast<uint8_t>((dsr_ ? 0x20 : 0) | (cts_ ? 0x10 : 0)); }

    static constexpr Time kShort = 100 * kTicksPerUs;
    static constexpr Time kLong = 300 * kTicksPerUs;
    static constexpr int kBlocks = 7;
    // The block whose data runs carry the host's command (1 to 7).
    static constexpr int kCommandBlock = 2;

    // kDrive events: what changes.
    enum : uint8_t { kDsrCts = 1, kDsr = 2, kCts = 3 };

private:
    void build_telegram() override;
    void on_drive(Time t, uint8_t a, uint8_t b) override;
    void on_quiet(Time t) override;
    void on_end(Time t) override;
    int motion(int status) const override;
    bool recording(int status) const override;

    Time short_, long_;  // run lengths of the deck's clock
    bool cts_early_;
    Time cts_skew_, cts_bounce_;
    bool dsr_ = false;
    bool cts_ = false;
    std::array<uint8_t, 8> bytes_{};  // 1..7 used
    std::array<std::array<Time, 8>, kBlocks> mid_{};  // middle of each data run, bit 7 first
};

std::unique_ptr<Device> make_deck(int channel, const DeckOptions& d, const Options& o, std::FILE* log);

}  // namespace kel::sim
