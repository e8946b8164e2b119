// SPDX-License-Identifier: GPL-2.0-or-later
// Loop calibration: measures Anfragen (status reads per second) and
// Drehungen (busy-loop turns per millisecond) against the UART's
// transmitter, whose bytes at 9600 baud take exactly 1/960 s each.
#include <algorithm>
#include <cmath>
#include <string>

#include "errors.h"
#include "platform/platform.h"
#include "port.h"
#include "settings.h"
#include "timing.h"

namespace kel {

namespace {

constexpr int kSlots = 1021;       // Messpuffer[0..1020], one per byte sent
constexpr int kFirstUsed = 11;     // the first bytes settle the transmitter
constexpr int kLastUsed = 1010;    // and the last ten are left out
constexpr int kListHigh = 31;      // the per-run lists hold 32 entries
constexpr int kLastRun = 30;

// Rounds to the nearest integer, halves to even, and narrows to 32 bits.
int32_t round_even_i32(double v, const char* what) {
    const double r = std::nearbyint(v);  // default rounding: nearest, ties to even
    if (!(r >= -2147483648.0 && r <= 2147483647.0))
        range_error(std::string(what) + " " + std::to_string(v) + " does not fit in 32 bits");
    return static_cast<int32_t>(r);
}

}  // namespace

int32_t Streuung(const int32_t* list, int32_t high) {
    const int32_t m = Mittelwert_ueber(list, high, 0);
    double sum = 0.0;
    int32_t k = 0;
    for (;;) {
        const double d = to_i32(static_cast<int64_t>(list[k]) - m, "deviation");
        sum += d * d;
        if (k + 1 > high)
            range_error("list index " + std::to_string(k + 1) + " beyond " + std::to_string(high) +
                        " without an end mark (a negative entry)");
        if (list[k + 1] < 0) break;
        ++k;
    }
    if (k == 0) return 0;
    return round_even_i32(std::sqrt(sum / k), "spread");
}

void Messe_Anfragen(int32_t delay, int32_t& rate, int32_t& count) {
    setup_9600();

    // The timed loop: one LSR read and its test per pass. Only at the end
    // of a byte time does it store the count, send the next byte and wait.
    // The limit is far beyond any real machine's reads per byte time; it
    // only ends a run whose transmitter has stopped.
    const uint16_t lsr = Port_LSR;
    const uint16_t thr = Port_Daten;
    int64_t polls = 0;
    int slot = 0;
    while (slot < kSlots) {
        if ((PortIn(lsr) & uart::LSR_THRE) == 0) {
            if (++polls > kMaxPollsPerByte)
                port_error("the transmitter stopped: THRE stayed clear for " +
                           std::to_string(kMaxPollsPerByte) + " reads of LSR");
        } else {
            mp(slot) = polls;
            polls = 0;
            ++slot;
            PortOut(thr, 0xFF);
            warte(delay);
        }
    }

    // Each slot becomes the number of reads in its byte time, the one that
    // found THRE set included.
    int64_t max = 0;
    for (int k = kFirstUsed; k <= kLastUsed; ++k) {
        const int32_t v = to_i32(mp(k) + 1, "poll count");
        mp(k) = v;
        if (v > max) max = v;
    }

    // Byte times in which the thread lost time read less; only those within
    // Toleranz percent of the largest count.
    int64_t t = max - ((max / 100) * static_cast<int64_t>(Werte.Toleranz) + 1);
    if (t < 1) t = 1;
    int64_t sum = 0;
    int32_t n = 0;
    for (int k = kFirstUsed; k <= kLastUsed; ++k) {
        if (mp(k) > t) {
            sum += mp(k);
            ++n;
        }
    }

    // Mean reads per byte time times 960 = reads per second. Formed in 64
    // bits: beyond about 2.1 million reads per second the products would
    // not fit in 32.
    int64_t r = 0;
    if (n > 0) {
        r = (sum * 1000) / n;
        r = (r * 96) / 100;
    }
    rate = to_i32(r, "poll rate");
    count = n;
}

int32_t Drehzahl_aus_Anfragen(int32_t a, int32_t b, int32_t c) {
    const int32_t fallback = (c == 0 && a != 0) ? a / 20 : 100;
    if (b >= a || c <= 0 || a <= 0 || b <= 0) return fallback;
    // The delay of c turns took the share (a - b) / a of each byte time of
    // 1/960 s. c * 960 is formed in 64 bits: on a fast machine a delay of a
    // few million turns is ordinary.
    const double x = static_cast<double>(a - b) * 1000000.0 / a;
    const double y = x / (static_cast<double>(c) * 960.0);
    return round_even_i32(1000.0 / y, "turn rate");
}

namespace {

// The number of the port that Com selects, for messages.
int32_t com_number() { return Werte.Com >= 1 && Werte.Com <= 8 ? Werte.Com : 1; }

// No UART at the port: " *COM ? ", code 3, result -1.
int32_t no_uart(std::string& text, const std::string& why) {
    text = " *COM ? ";
    set_error(kPort, "port access: no UART answers at COM" + std::to_string(com_number()) + " (" + why + ")");
    return -1;
}

// Waits, for a bounded number of reads of LSR, until the transmitter has
// sent everything (TEMT): a calibration just before may have left its
// last bytes in it. Anfragen div 20 reads are about 50 ms, far more than
// the two byte times (2.1 ms) that can be left at 9600 baud; the bounds
// keep the wait sensible whatever the setting holds.
void warte_bis_gesendet() {
    const int64_t reads = std::clamp<int64_t>(Werte.Anfragen / 20, kMinDrainReads, kMaxDrainReads);
    for (int64_t k = 0; k < reads; ++k)
        if (PortIn(Port_LSR) & uart::LSR_TEMT) return;
}

}  // namespace

int32_t Kalibrier_Stoerung = -1;

int32_t bestimme_drehzahl(int32_t& runs, int32_t& spread, int32_t& meancount, std::string& text) {
    text.clear();
    Kalibrier_Stoerung = -1;
    runs = 0;
    spread = 0;
    meancount = 0;

    com_setup(9600, 3);
    warte_bis_gesendet();
    const uint8_t lsr = PortIn(Port_LSR);
    // A UART with its FIFOs off never sets bit 7 of LSR, and never all of
    // the error bits at once: all bits set is a port where nothing answers.
    if (lsr == 0xFF) return no_uart(text, "its line status reads 0xFF");
    if ((lsr & uart::LSR_THRE) == 0) text.insert(0, " *COM ? ");
    if (!text.empty()) return -1;

    int32_t Verz[kListHigh + 1] = {};
    int32_t Rate[kListHigh + 1] = {};
    int32_t Anz[kListHigh + 1] = {};
    int32_t Dreh[kListHigh + 1] = {};

    // Each run delays every byte by (i + 1) * 2.5 % of a byte time more,
    // as far as the estimate of the run before can tell.
    int i = 0;
    for (;; ++i) {
        Messe_Anfragen(Verz[i], Rate[i], Anz[i]);
        // Without a single byte time to count, the undelayed run says
        // nothing of the machine: storing its figures would make every
        // later wait far too short.
        if (i == 0 && Anz[0] == 0) return no_uart(text, "THRE never clears after a byte is sent");
        // The undelayed run counts the most reads a byte time, so its
        // tolerance band is the widest: a byte time below it lost time to
        // the operating system, not to the rounding of a small count.
        if (i == 0) Kalibrier_Stoerung = (kLastUsed - kFirstUsed + 1) - Anz[0];
        Dreh[i] = Drehzahl_aus_Anfragen(Rate[0], Rate[i], Verz[i]);
        Verz[i + 1] = to_i32(static_cast<int64_t>(Dreh[i]) * (i + 1) * 25 / 960, "delay");
        if (Rate[0] / 20 > Rate[i] || Anz[i] < 400 || i >= kLastRun) break;
    }

    // Slot 0 holds the undelayed run, whose turn figure is only a guess: it
    // takes a copy of the first delayed run. When there was none, the guess
    // stays, so that no unfilled slot reaches the settings.
    if (i >= 1) {
        Dreh[0] = Dreh[1];
        Anz[0] = Anz[1];
    }
    Dreh[i + 1] = -1;
    Anz[i + 1] = -1;

    runs = i;
    if (i < 3) text.insert(0, "** Achtung: Iterationen < 3 **");

    Werte.Drehungen = Mittelwert_ueber(Dreh, kListHigh, 0);
    spread = Streuung(Dreh, kListHigh);
    meancount = Mittelwert_ueber(Anz, kListHigh, 0);
    Werte.Anfragen = Rate[0];

    return text.empty() ? i : 0;
}

}  // namespace kel

extern "C" {

KEL_API int32_t KEL_Bestimme_Drehzahl(int32_t* runs, int32_t* spread, int32_t* meancount, char* text,
                                      int32_t text_size) {
    return kel::guard_exclusive(0, [&] {
        kel::require(runs, "runs");
        kel::require(spread, "spread");
        kel::require(meancount, "meancount");
        kel::check_buffer(text, text_size, "text");
        kel::put_text("", text, text_size);
        std::string t;
        const int32_t r = kel::bestimme_drehzahl(*runs, *spread, *meancount, t);
        kel::put_text(t, text, text_size);
        return r;
    });
}

KEL_API int32_t KEL_get_Kalibrier_Stoerung(void) {
    return kel::guard_exclusive(-1, [] { return kel::Kalibrier_Stoerung; });
}

KEL_API int32_t KEL_Bestimme_Drehzahl_solo(void) {
    return kel::guard_exclusive(0, [] {
        int32_t runs = 0, spread = 0, meancount = 0;
        std::string text;
        return kel::bestimme_drehzahl(runs, spread, meancount, text);
    });
}

}  // extern "C"
