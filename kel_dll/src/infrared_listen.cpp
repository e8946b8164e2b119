// SPDX-License-Identifier: GPL-2.0-or-later
// Listening to the IR receiver as a stream: what the receiver gives on
// DSR, edge by edge, in slices that follow each other without a break, for
// hosts that decode signals as they come (the lircd plugin). Unlike
// learning it cleans nothing: every length is the time between two
// edges, as the receiver made it.
#include <cstdint>

#include "errors.h"
#include "infrared.h"
#include "kel_dll.h"
#include "platform/platform.h"
#include "port.h"
#include "settings.h"

namespace kel {
namespace {

// No handset's pulse lasts this long (NEC's 9 ms leader is among the
// longest): a level held longer is the receiver's quiet one.
constexpr int32_t kLongestPulseUs = 100000;

// The stream between two calls.
struct Stream {
    bool on = false;
    uint64_t calls = 0;  // exclusive_calls() during the last listening call
    const platform::Backend* backend = nullptr;
    uint8_t level = 0;      // DSR now
    uint8_t quiet = 0;      // DSR while no carrier comes
    int64_t last_edge = 0;  // counter value of the last edge (or of the start)
};
Stream stream;

inline uint8_t dsr() { return PortIn(Port_MSR) & uart::MSR_DSR; }

// Counter ticks as a length the stream can carry: 1 us to 2147483647 us.
int32_t length_of(int64_t ticks) {
    const int64_t us = Ticks2us(ticks);
    return us < 1 ? 1 : us > INT32_MAX ? INT32_MAX : static_cast<int32_t>(us);
}

}  // namespace

void ir_hoeren_beenden() { stream = Stream{}; }

int32_t ir_hoeren(int32_t* laengen, int32_t size, int32_t dauer_ms, int32_t* laufend) {
    if (size < 0) argument_error("Laengen_size is negative");
    if (size > 0) require(laengen, "Laengen");
    if (dauer_ms < 0) range_error("Dauer_ms " + std::to_string(dauer_ms) + " is negative");
    // This call counts itself: one more than the last listening call
    // means no other call used the port since.
    const uint64_t calls = exclusive_calls();
    const bool going_on = stream.on && calls == stream.calls + 1 && stream.backend == &platform::current();
    stream.on = false;
    if (!going_on) {
        setup_9600();
        waehle_kanal(3);
        stream.level = dsr();
        stream.quiet = stream.level;
        stream.last_edge = QueryPerformanceCounter();
        stream.backend = &platform::current();
    }
    stream.calls = calls;
    stream.on = true;

    const int64_t polls = Werte.Anfragen > 0 ? int64_t{dauer_ms} * Werte.Anfragen / 1000 : 0;
    int32_t n = 0;
    // One status read a turn; the counter only at an edge.
    for (int64_t p = 0; p < polls && n < size; ++p) {
        const uint8_t cur = dsr();
        if (cur == stream.level) continue;
        const int64_t t = QueryPerformanceCounter();
        const int32_t len = length_of(t - stream.last_edge);
        bool pulse = stream.level != stream.quiet;
        if (pulse && len > kLongestPulseUs) {
            stream.quiet = stream.level;
            pulse = false;
        }
        laengen[n++] = pulse ? len : -len;
        stream.level = cur;
        stream.last_edge = t;
    }
    const int32_t in_progress = length_of(QueryPerformanceCounter() - stream.last_edge);
    if (stream.level != stream.quiet && in_progress > kLongestPulseUs) stream.quiet = stream.level;
    if (laufend) *laufend = stream.level != stream.quiet ? in_progress : -in_progress;
    return n;
}

}  // namespace kel

extern "C" KEL_API int32_t KEL_IR_Hoeren(int32_t* Laengen, int32_t Laengen_size, int32_t Dauer_ms,
                                         int32_t* Laufend) {
    return kel::guard_exclusive(-1, [&] { return kel::ir_hoeren(Laengen, Laengen_size, Dauer_ms, Laufend); });
}
