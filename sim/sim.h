/* SPDX-License-Identifier: GPL-2.0-or-later */
// The virtual interface box: a 16550 UART, the box behind it and an IR
// handset, all running in virtual time.
//
// Nothing here runs on its own. Every port access, counter read and busy
// loop of the library advances a virtual clock by what it would cost on a
// PC of the configured speed; the UART and the devices are then brought up
// to that time, event by event, before the access takes effect. The
// result depends only on the options (and the seed), never on the speed
// of the machine the simulation runs on.
#pragma once

#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "platform/platform.h"

namespace kel::sim {

// Virtual time in ticks of 1/9 picosecond. A bit at 115200 baud is then
// exactly 78,125,000 ticks and every baud rate of the UART clock divides
// evenly, so character timing never accumulates rounding.
using Time = int64_t;
constexpr Time kTicksPerSecond = 9'000'000'000'000;
constexpr Time kTicksPerMs = 9'000'000'000;
constexpr Time kTicksPerUs = 9'000'000;
constexpr Time kTicksPerNs = 9'000;
constexpr Time kNever = INT64_MAX;
constexpr Time kBitAtDivisor1 = 78'125'000;  // 1/115200 s
// One period of the 38.4 kHz IR carrier: three bits at 115200 baud.
constexpr Time kCarrierPeriod = 3 * kBitAtDivisor1;

// A deck on a channel of the box (deckN=..., deckN_...=...).
struct DeckOptions {
    enum Make : uint8_t { kNone, kSony, kPanasonic };
    Make make = kNone;
    int64_t fields = 0;      // start time code, fields at `rate`
    int status = 0;          // start status byte
    int rate = 50;           // fields per second, 50 or 60
    int64_t quiet_ms = -1;   // stops sending from this virtual time on; -1: never
    int accept = 1;          // telegrams in a row that must carry a command
    int ppm = 0;             // the deck's clock runs fast (+) or slow (-) by this
    int react = 0;           // telegrams from obeying a command to taking its status
    int react_jitter = 0;    // up to this many telegrams more, at random
    int lock_ms = 0;         // servo lock: the tape stands this long after a start from still
    int wind = 10;           // fields per field when winding
    int input = 0;           // channel of the deck whose picture it records; 0: none
    // What the telegrams carry besides the time code.
    std::vector<int> kinds;  // kinds sent by turns, as the log writes them; empty: the default
    int user = 0;            // user bits, two bytes: bytes 6 and 7 of kinds without a time
    int head = 0;            // Panasonic bytes 1 to 3
    bool spare = false;      // sets the bits that carry no time (see docs/sim.md)
    int64_t gap_us = -1;     // gap after each telegram; -1: the rest of the field
};

// A small deterministic random source (splitmix64).
class Rng {
public:
    explicit Rng(uint64_t seed) : s_(seed) {}
    uint64_t next() {
        uint64_t z = (s_ += 0x9E3779B97F4A7C15ULL);
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ULL;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBULL;
        return z ^ (z >> 31);
    }
    // Uniform in [lo, hi].
    int64_t between(int64_t lo, int64_t hi) {
        return lo + static_cast<int64_t>(next() % static_cast<uint64_t>(hi - lo + 1));
    }
    // Uniform in (0, 1].
    double unit() { return (static_cast<double>(next() >> 11) + 1.0) / 9007199254740992.0; }

private:
    uint64_t s_;
};

// The options of KEL_PORT=sim:key=value,...
struct Options {
    std::string ir_in;   // handset signal, mode2 text; empty: built-in sample
    std::string ir_out;  // where the IR transmitter's signals are appended
    std::string trace;   // access trace
    int64_t stretch_us = 0;
    int64_t jitter_us = 0;
    uint64_t seed = 1;
    int64_t presses = 3;
    int64_t press_gap_ms = 1000;
    // The handset pressed only when asked: `count` presses from `at_ms` of
    // virtual time on (press_gap_ms apart), whatever the channel; empty:
    // `presses` presses whenever channel 3 is selected.
    struct PressAt {
        int64_t at_ms = 0;
        int64_t count = 1;
    };
    std::vector<PressAt> press_at;
    // The virtual clock keeps to the machine's clock: it waits while it is
    // ahead and jumps while the library leaves the port alone, so that a
    // program polling the box in real time (lircd, irrecord, mode2) meets
    // its handset's presses and its signals at wall-clock times.
    bool realtime = false;
    int ir_idle = 0;
    int64_t reads_per_s = 700'000;
    int64_t turns_per_ms = 95'000;
    bool tx_stuck = false;
    bool baud_phase_reset = false;  // a divisor write restarts the baud clock's bit phase
    double os_jitter = 0;      // percent of byte times with interrupts on
    double os_jitter_irq = 0;  // percent of byte times with interrupts off
    int com = 0;            // 1..8: the box is on that COM port only; 0: on every one

    // Decks on channels 1 to 3 (index 0 to 2).
    DeckOptions deck[3];
    int64_t deck_jitter_us = 0;  // every slot or run edge moves by up to +-this
    int64_t sony_slot_us = 1458; // from one Sony byte slot's start to the next: 14 bit times
    std::string deck_log;        // one line per telegram
    int64_t bus_latency_us = 0;  // Sony bus edge to the CTS change the UART sees
    int64_t bus_jitter_us = 0;   // and a random part of up to this on top
    int64_t deck_phase_us = 0;   // each telegram starts up to this after its field (random)
    // Panasonic CTS: the data level changes at the DSR change before its
    // data run; each change moves by the skew against its DSR change
    // (negative: before it) and crosses three times within the bounce.
    bool pana_cts_early = false;
    int64_t pana_cts_skew_us = 0;
    int64_t pana_cts_bounce_us = 0;

    // The handset signal in microseconds: pulse, space, ..., pulse.
    std::vector<int32_t> signal;
};

// Parses the text after "sim:" (may be empty) and loads the handset
// signal. Throws a port error naming the offending key.
Options parse_options(const std::string& text);

// The largest handset file (ir_in) the box reads, in bytes (4 MiB): room
// for the 100000 lengths a signal may have, with comments.
constexpr int64_t kMaxSignalFile = 4 * 1024 * 1024;

// Parses LIRC mode2 text ("pulse N" / "space N" lines in microseconds,
// '#' comments) into alternating lengths starting and ending with a
// pulse: leading and trailing spaces are dropped and runs of the same
// kind are added up. Returns an empty list and sets error on bad text.
std::vector<int32_t> parse_mode2(const std::string& text, std::string& error);

// The handset signal used without ir_in: one key of a pulse-distance
// code, the frame and two repeats of it.
std::vector<int32_t> sample_signal();

class Machine;

// The backend the library talks to when KEL_PORT selects the virtual box.
class VirtualBox final : public platform::Backend {
public:
    explicit VirtualBox(const Options& options);
    ~VirtualBox() override;

    uint8_t port_in(uint16_t address) override;
    void port_out(uint16_t address, uint8_t value) override;
    void interrupts_off() override;
    void interrupts_on() override;
    int64_t counter() override;
    int64_t counter_past(int64_t deadline) override;
    int64_t frequency() override;
    void turns(int64_t n) override;
    void flush() override;

    // For tests and benchmarks.
    Time now() const;
    // The level of the UART's transmit pin (true: mark, the idle level).
    bool tx_mark() const;
    // The channel of the box selected by the modem-control lines.
    int channel() const;
    // Lets virtual time pass without a port access (as a busy loop does).
    void pass(Time dt);

private:
    std::unique_ptr<Machine> m_;
};

std::unique_ptr<platform::Backend> make_backend(const std::string& options);

}  // namespace kel::sim
