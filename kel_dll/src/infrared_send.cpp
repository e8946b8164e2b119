// SPDX-License-Identifier: GPL-2.0-or-later
// IR sending. The UART makes the carrier: at 115200 baud with 7 data bits a
// character lasts three periods of a 38.4 kHz carrier, and every 0 bit of
// it is one carrier pulse. Pauses end at absolute deadlines on the
// performance counter, counted from the start of each repetition, so that
// time lost while feeding characters never adds up.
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

// Turns the array into the schedule in Messpuffer: odd slots carrier
// periods, even slots deadlines in microseconds from the start of a
// repetition, a 0 after the last pair.
void build_schedule(const int32_t* befehl) {
    int32_t i = 1;
    int32_t sum = 0;
    do {
        mp(i) = periods_of(slot(befehl, i));
        const int64_t wider = int64_t{sum} + slot(befehl, i) + slot(befehl, i + 1);
        sum = to_i32(wider, "IR deadline in microseconds");
        mp(i + 1) = sum;
        i += 2;
        mp(i) = 0;
    } while (slot(befehl, i) != 0 && slot(befehl, i - 1) != 0);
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
    com_setup(kBaud115200, kLine7N1);
    PortOut(COM_Basis() + uart::FCR, uart::FCR_ENABLE);
    waehle_kanal(Werte.IR_Sendekanal);
    Sende_Timeout = false;
    warte_ms(kSettleMs);

    // The whole schedule is ready before the first carrier goes out, so
    // that the timed loop only feeds characters and compares counts.
    build_schedule(befehl);

    const int32_t repetitions = slot(befehl, 0);
    for (int32_t r = 0; r < repetitions; ++r) {
        IR_Startzeit = QueryPerformanceCounter();
        for (int32_t k = 1; mp(k) != 0; ++k) {
            if (k % 2 == 1)
                IR_Traeger(mp(k));
            else
                IR_Warte_bis(mp(k));
        }
    }

    warte_ms(kSettleMs);
    return 1;
}

}  // namespace kel

extern "C" KEL_API int32_t KEL_IR_Senden(const int32_t* IR_Befehl) {
    return kel::guard_exclusive(0, [&] { return kel::ir_senden(kel::require(IR_Befehl, "IR_Befehl")); });
}
