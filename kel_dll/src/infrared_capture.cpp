// SPDX-License-Identifier: GPL-2.0-or-later
// IR capture: polls the receiver's output on DSR, stamps every change of
// level with the performance counter and turns the stamps into pulse and
// pause lengths in microseconds.
#include <cmath>
#include <string>

#include "errors.h"
#include "infrared.h"
#include "platform/platform.h"
#include "port.h"
#include "settings.h"

namespace kel {

int32_t IR_Anzahl = 0;

namespace {

// Edges the store takes (slots 0..1396); later edges are stamped into
// slot 1397 and dropped.
constexpr int32_t kEdgeStore = 1397;
// More edges than this make the command too long for the array.
constexpr int32_t kMaxEdges = 800;
// Lengths below this are too short for a real handset.
constexpr int64_t kShortestLength = 100;
// Attempts of 2 to 20 lengths are stray bursts, not a command.
constexpr int32_t kStrayMin = 2, kStrayMax = 20;

void put_in_front(const char* finding) { IR_Meldung.insert(0, finding); }

inline uint8_t dsr() { return PortIn(Port_MSR) & uart::MSR_DSR; }

bool is_stray_burst(int32_t n) { return Werte.Lernmodus != 1 && n >= kStrayMin && n <= kStrayMax; }

// One attempt; returns the number of lengths (-1 when no edge came).
// budget: the polls left for waiting for a command (the first edge and
// stray bursts); used receives the polls this attempt made.
int32_t one_attempt(int64_t anfragen, int64_t budget, int64_t& used) {
    const int64_t half = anfragen / 2;
    const int64_t limit = budget;
    const int64_t longest = kMaxSignalSeconds * anfragen;

    Messpuffer.fill(0);
    int64_t quiet = 0;
    int32_t n = 0;
    int64_t polls = 0;

    // Wait for the first edge, counted in polls.
    uint8_t level = dsr();
    uint8_t cur;
    do {
        ++polls;
        cur = dsr();
    } while (cur == level && polls <= limit);

    // One status read per turn; the counter only at an edge. The capture
    // ends after half a second of quiet, when the edge store is full, or
    // when the signal has gone on for longer than any handset's key.
    int64_t signal_polls = 0;
    bool too_long = false;
    while (quiet <= half) {
        if (cur != level) {
            level = cur;
            Messpuffer[static_cast<size_t>(n)] = QueryPerformanceCounter();
            quiet = 0;
            ++n;
            if (n == kEdgeStore) break;
        } else {
            ++quiet;
        }
        if (quiet <= half && signal_polls > longest) {
            too_long = true;
            break;
        }
        cur = dsr();
        ++signal_polls;
    }
    used = polls + signal_polls;
    const bool store_full = n == kEdgeStore;
    const bool timed_out = polls >= limit || (is_stray_burst(n - 1) && used >= budget);

    if (n > kMaxEdges) put_in_front(" * IR Befehl zu lang *");

    mp(n) = 0;
    mp(n + 1) = 0;
    mp(n + 2) = 0;
    --n;
    for (int32_t k = n; k >= 1; --k) mp(k) = Ticks2us(mp(k) - mp(k - 1));
    mp(0) = 0;

    if (store_full || too_long) put_in_front(" *Ueberlauf* ");
    if (timed_out) put_in_front(" *Timeout* ");
    for (int32_t k = 1; k <= n; ++k) {
        if (mp(k) < kShortestLength) {
            put_in_front(" *Impulse zu kurz* ");
            break;
        }
    }
    if (n % 2 == 0) put_in_front(" *falsche # IR Impulse ");
    return n;
}

}  // namespace

int64_t Ticks2us(int64_t ticks) {
    const int64_t f = QueryPerformanceFrequency();
    const double us = std::nearbyint(static_cast<double>(ticks) * 1e6 / static_cast<double>(f));
    // The bounds are exact doubles: -2^63 and 2^63.
    if (!(us >= -9223372036854775808.0 && us < 9223372036854775808.0))
        range_error(std::to_string(ticks) + " counter ticks at " + std::to_string(f) +
                    " per second give no microsecond count");
    return static_cast<int64_t>(us);
}

void IR_Aufnahme() {
    require_port_setup();
    const int64_t anfragen = Werte.Anfragen;
    // 15 x Anfragen polls, about 15 s, for the command to come: the wait
    // for the first edge of every attempt and the stray bursts dropped on
    // the way all count against it, so that a receiver that keeps sending
    // short bursts cannot hold the caller for ever.
    int64_t budget = 15 * anfragen;
    for (;;) {
        int64_t used = 0;
        const int32_t n = one_attempt(anfragen, budget, used);
        IR_Anzahl = n;
        budget -= used;
        if (!is_stray_burst(n) || budget <= 0) break;
    }
    if (!IR_Wav_Name.empty()) IR_Wav_Schreiben();
}

}  // namespace kel
