// SPDX-License-Identifier: GPL-2.0-or-later
// Speed of the virtual interface box: virtual seconds per CPU second (the
// counter "virtual_per_cpu") for the loops and calls the library spends
// its time in. Goals: at least 300 for the status-register polls and 50
// for IR sending.
//
// Every benchmark uses only what older builds of the box had as well (the
// C interface, the box's backend and its clock), so that this program can
// be built against an older commit and run beside the new one.
#include <benchmark/benchmark.h>

#include <memory>
#include <string>
#include <vector>

#include "../sim/sim.h"
#include "errors.h"
#include "kel_dll.h"
#include "platform/platform.h"
#include "timing.h"

namespace {

kel::sim::VirtualBox& install(const std::string& options) {
    KEL_Init();
    auto b = std::make_unique<kel::sim::VirtualBox>(kel::sim::parse_options(options));
    auto& box = *b;
    kel::platform::install(std::move(b));
    return box;
}

// Virtual seconds from t0 to now per CPU second of the benchmark; drops
// the box.
void finish(benchmark::State& state, kel::sim::VirtualBox& box, kel::sim::Time t0) {
    state.counters["virtual_per_cpu"] = benchmark::Counter(
        static_cast<double>(box.now() - t0) / kel::sim::kTicksPerSecond, benchmark::Counter::kIsRate);
    if (kel::error_code() != 0) state.SkipWithError("a library call failed");
    kel::platform::install(nullptr);
}

void set_9600() {
    kel::PortOut(0x3FB, 0x83);
    kel::PortOut(0x3F8, 12);
    kel::PortOut(0x3F9, 0);
    kel::PortOut(0x3FB, 0x03);
}

void query(int32_t channel) {
    TZeit z{};
    char make[16], text[16];
    uint8_t running = 0;
    Update_Zaehler(channel, &z, make, sizeof make, text, sizeof text, &running);
}

// Modem-status reads, one per turn: the IR capture's loop with the
// handset playing onto DSR (channel 3), and the Panasonic sampling loop on
// a deck's bus.
void BM_PollMsr(benchmark::State& state, const char* options, uint8_t channel) {
    auto& box = install(options);
    kel::PortOut(0x3FC, channel);
    const kel::sim::Time t0 = box.now();
    uint8_t x = 0;
    for (auto _ : state) {
        for (int i = 0; i < 1000; ++i) x ^= kel::PortIn(0x3FE);
    }
    benchmark::DoNotOptimize(x);
    finish(state, box, t0);
}
BENCHMARK_CAPTURE(BM_PollMsr, Handset, "", 3);
BENCHMARK_CAPTURE(BM_PollMsr, PanasonicDeck, "deck2=panasonic,deck2_status=8", 2);

// The calibration's loop: line-status reads while bytes go out at 9600.
void BM_PollLsrSending(benchmark::State& state) {
    auto& box = install("");
    set_9600();
    const kel::sim::Time t0 = box.now();
    for (auto _ : state) {
        for (int i = 0; i < 1000; ++i)
            if (kel::PortIn(0x3FD) & 0x20) kel::PortOut(0x3F8, 0xFF);
    }
    finish(state, box, t0);
}
BENCHMARK(BM_PollLsrSending);

// The Sony capture loop on a deck's bus: line-status reads, the received
// byte read on DR; the receiver samples every byte bit by bit.
void BM_PollLsrSonyDeck(benchmark::State& state) {
    auto& box = install("deck1=sony,deck1_status=6");
    set_9600();
    kel::PortOut(0x3FC, 1);
    const kel::sim::Time t0 = box.now();
    uint8_t x = 0;
    for (auto _ : state) {
        for (int i = 0; i < 1000; ++i)
            if (kel::PortIn(0x3FD) & 1) x ^= kel::PortIn(0x3F8);
    }
    benchmark::DoNotOptimize(x);
    finish(state, box, t0);
}
BENCHMARK(BM_PollLsrSonyDeck);

// KEL_IR_Senden of the box's own handset key (frame and two repeats, about
// a third of a second), with its settle waits.
void BM_IrSend(benchmark::State& state) {
    auto& box = install("");
    const std::vector<int32_t> signal = kel::sim::sample_signal();
    std::vector<int32_t> befehl(KEL_IR_SLOTS, 0);
    befehl[0] = 1;
    for (size_t i = 0; i < signal.size(); ++i) befehl[i + 1] = signal[i];
    const kel::sim::Time t0 = box.now();
    for (auto _ : state) KEL_IR_Senden(befehl.data());
    finish(state, box, t0);
}
BENCHMARK(BM_IrSend);

// A library call on a deck, again and again, after the set-up at 9600
// baud and, where the call needs the telegram rhythm, one Update_Zaehler.
using DeckCall = int32_t (*)(int32_t channel);
void BM_Deck(benchmark::State& state, const char* options, int32_t channel, bool query_first, DeckCall call) {
    auto& box = install(options);
    Setup_9600();
    if (query_first) query(channel);
    const kel::sim::Time t0 = box.now();
    for (auto _ : state) benchmark::DoNotOptimize(call(channel));
    finish(state, box, t0);
}
// Update_Zaehler on a playing Sony deck: make detection, the gap
// threshold, a 50-byte capture and four telegrams.
BENCHMARK_CAPTURE(BM_Deck, UpdateZaehlerSony, "deck1=sony,deck1_time=0:10:00:00,deck1_status=6", 1, false,
                  [](int32_t channel) {
                      query(channel);
                      return 0;
                  });
// Sende_Draht_Befehl play to a deck that never obeys: the whole budget of
// telegrams (Sony) or passes (Panasonic).
BENCHMARK_CAPTURE(BM_Deck, CommandSony, "deck1=sony,deck1_status=2,deck1_accept=100", 1, true,
                  [](int32_t channel) { return Sende_Draht_Befehl(channel, 1); });
BENCHMARK_CAPTURE(BM_Deck, CommandPanasonic, "deck2=panasonic,deck2_status=0,deck2_accept=100", 2, true,
                  [](int32_t channel) { return Sende_Draht_Befehl(channel, 1); });
// UART_Messroutine(5) on a Sony deck: probes of one telegram each, the
// delay swept in steps of a microsecond's turns.
BENCHMARK_CAPTURE(BM_Deck, UartMessroutine, "deck1=sony,deck1_status=6", 1, true,
                  [](int32_t) { return UART_Messroutine(5); });

// The whole loop calibration, KEL_Bestimme_Drehzahl (about 33 s).
void BM_Calibration(benchmark::State& state) {
    auto& box = install("");
    const kel::sim::Time t0 = box.now();
    for (auto _ : state) benchmark::DoNotOptimize(KEL_Bestimme_Drehzahl_solo());
    finish(state, box, t0);
}
BENCHMARK(BM_Calibration);

// Busy waits of one millisecond (95000 turns), through the export.
void BM_Warte(benchmark::State& state) {
    auto& box = install("");
    const kel::sim::Time t0 = box.now();
    for (auto _ : state) Warte(95000);
    finish(state, box, t0);
}
BENCHMARK(BM_Warte);

}  // namespace

BENCHMARK_MAIN();
