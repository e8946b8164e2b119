// SPDX-License-Identifier: GPL-2.0-or-later
// IR sending. The UART makes the carrier: at 115200 baud with 7 data bits a
// character lasts three periods of a 38.4 kHz carrier, and every 0 bit of
// it is one carrier pulse. Pauses end at absolute deadlines on the
// performance counter, counted from the start of each repetition, so that
// time lost while feeding characters never adds up.
#include <array>
#include <cmath>
#include <string>

#include "errors.h"
#include "infrared.h"
#include "kel_dll.h"
#include "platform/platform.h"
#include "port.h"
#include "settings.h"
#include "timing.h"

namespace kel {

int64_t IR_Startzeit = 0;

namespace {

// Characters of three, two and one carrier periods (start bit first on the
// line: 0 1 1 0 1 1 0 1 1, 0 1 1 0 1 1 1 1 1, 0 1 1 1 1 1 1 1 1).
constexpr uint8_t kThreePeriods = 0x5B, kTwoPeriods = 0xFB, kOnePeriod = 0xFF;
constexpr double kCarrierHz = 38400.0;
constexpr uint16_t kBaud115200 = 115;
constexpr uint16_t kLine7N1 = 2;
constexpr int32_t kSettleMs = 100;

// Slot i of the caller's array; the array has slots 0..800 and nothing
// beyond them is ever read.
int32_t slot(const int32_t* befehl, int32_t i) {
    if (i < 0 || i >= kIrSlots)
        range_error("IR command slot " + std::to_string(i) +
                    " outside 0 to 800: no 0 ends the command in slots 2 to 799");
    return befehl[i];
}

int64_t periods_of(int32_t us) { return static_cast<int64_t>(std::nearbyint(us * kCarrierHz / 1e6)); }

// Turns the array into a schedule (Messpuffer, or the held send's second
// one): odd slots carrier periods, even slots deadlines in microseconds
// from the start of a repetition, a 0 after the last pair. at(i) is the
// schedule's range-checked slot i.
template <class Slot>
void build_schedule(const int32_t* befehl, Slot&& at) {
    int32_t i = 1;
    int32_t sum = 0;
    do {
        at(i) = periods_of(slot(befehl, i));
        const int64_t wider = int64_t{sum} + slot(befehl, i) + slot(befehl, i + 1);
        sum = to_i32(wider, "IR deadline in microseconds");
        at(i + 1) = sum;
        i += 2;
        at(i) = 0;
    } while (slot(befehl, i) != 0 && slot(befehl, i - 1) != 0);
}

// The schedule of a held key's repeated part, beside the one in
// Messpuffer. Slots 0..801 as a schedule of 801 array slots needs.
std::array<int64_t, kIrSlots + 1> Wiederholplan{};

int64_t& wp(int64_t index) {
    if (index < 0 || index >= static_cast<int64_t>(Wiederholplan.size()))
        range_error("repeat schedule slot " + std::to_string(index) + " outside 0 to " +
                    std::to_string(Wiederholplan.size() - 1));
    return Wiederholplan[static_cast<size_t>(index)];
}

// One repetition of a schedule: the pulses and the pauses up to their
// deadlines, counted from now.
template <class Slot>
void play(Slot&& at) {
    IR_Startzeit = QueryPerformanceCounter();
    for (int32_t k = 1; at(k) != 0; ++k) {
        if (k % 2 == 1)
            IR_Traeger(at(k));
        else
            IR_Warte_bis(at(k));
    }
}

// Port set-up, channel and the quiet before a send.
void start_sending() {
    com_setup(kBaud115200, kLine7N1);
    PortOut(COM_Basis() + uart::FCR, uart::FCR_ENABLE);
    waehle_kanal(Werte.IR_Sendekanal);
    Sende_Timeout = false;
    warte_ms(kSettleMs);
}

}  // namespace

void IR_Traeger(int64_t periods) {
    if (Sende_Timeout) return;
    for (int64_t c = periods / 3; c > 0; --c) {
        Warte_Sendebereit();
        PortOut(Port_Daten, kThreePeriods);
    }
    if (periods % 3 == 1) {
        Warte_Sendebereit();
        PortOut(Port_Daten, kOnePeriod);
    } else if (periods % 3 == 2) {
        Warte_Sendebereit();
        PortOut(Port_Daten, kTwoPeriods);
    }
    Warte_Sendebereit();
}

void IR_Warte_bis(int64_t t_us) {
    const int64_t f = QueryPerformanceFrequency();
    // Product before quotient, in 64-bit integers, so that no precision of
    // the counter is lost.
    int64_t product, deadline;
    if (__builtin_mul_overflow(t_us, f, &product) ||
        __builtin_add_overflow(IR_Startzeit, product / 1000000, &deadline))
        range_error("IR deadline of " + std::to_string(t_us) + " microseconds at " + std::to_string(f) +
                    " counts per second does not fit 64 bits");
    // One counter read per turn; the virtual box lets the reads before the
    // deadline go by in virtual time.
    while (platform::current().counter_past(deadline) <= deadline) {
    }
}

int32_t ir_senden(const int32_t* befehl) {
    start_sending();
    // The whole schedule is ready before the first carrier goes out, so
    // that the timed loop only feeds characters and compares counts.
    build_schedule(befehl, mp);
    const int32_t repetitions = slot(befehl, 0);
    for (int32_t r = 0; r < repetitions; ++r) play(mp);
    warte_ms(kSettleMs);
    return 1;
}

int32_t ir_senden_halten(const int32_t* anfang, const int32_t* wiederholung, int32_t anzahl,
                         KEL_IR_Weiter weiter, void* kontext) {
    start_sending();
    build_schedule(anfang, mp);
    build_schedule(wiederholung, wp);
    const int32_t first = slot(anfang, 0);
    for (int32_t r = 0; r < first; ++r) play(mp);
    // Each repetition starts when the time of the one before has run
    // out, as those of one command do: one signal, no quiet in between.
    int32_t sent = 0;
    while (sent < INT32_MAX) {
        if (sent >= anzahl) {
            if (weiter == nullptr) break;
            const CallbackScope in_callback;
            if (weiter(kontext, sent) == 0) break;
        }
        play(wp);
        ++sent;
    }
    warte_ms(kSettleMs);
    return sent;
}

}  // namespace kel

extern "C" KEL_API int32_t KEL_IR_Senden(const int32_t* IR_Befehl) {
    return kel::guard_exclusive(0, [&] { return kel::ir_senden(kel::require(IR_Befehl, "IR_Befehl")); });
}

extern "C" KEL_API int32_t KEL_IR_Senden_halten(const int32_t* Anfang, const int32_t* Wiederholung,
                                                int32_t Anzahl, KEL_IR_Weiter Weiter, void* Kontext) {
    return kel::guard_exclusive(-1, [&] {
        const int32_t sent = kel::ir_senden_halten(kel::require(Anfang, "Anfang"),
                                                   kel::require(Wiederholung, "Wiederholung"), Anzahl, Weiter,
                                                   Kontext);
        // A call the callback made and that failed is not this call's error.
        kel::clear_error();
        return sent;
    });
}
