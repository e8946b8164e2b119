// SPDX-License-Identifier: GPL-2.0-or-later
// Wire-bus reception: Sony byte capture, Panasonic line sampling, the gap
// thresholds between telegrams, and telling the two makes apart.
//
// The capture loops are the time base of the bus: one register read per
// poll and its test, nothing else, so that a poll count means the same
// time as the Anfragen setting says.
#include <string>

#include "errors.h"
#include "platform/platform.h"
#include "port.h"
#include "settings.h"
#include "timing.h"
#include "wirebus.h"

namespace kel {

namespace {

[[noreturn]] void beyond(const char* array, int64_t index, int32_t high) {
    range_error(std::string(array) + " index " + std::to_string(index) + " beyond " +
                std::to_string(high));
}

// The wait limit of the last Sony capture: a last wait above it found no
// byte.
int64_t g_letzte_grenze = 0;

}  // namespace

int32_t Sony_Ende() {
    const auto& p = Sony_Tel.Pausen;
    int32_t j = 1;
    while (j < kSonyHigh && p[j + 1] >= 0) ++j;
    return j;
}

int32_t Pana_Ende() {
    const auto& l = Pana_Tel.Laengen;
    int32_t i = 0;
    while (i < kPanaHigh && l[i + 1] >= 0) ++i;
    return i;
}

void Sony_Rest_zaehlen() {
    const auto& p = Sony_Tel.Pausen;
    const int32_t j = Sony_Ende();
    // A wait that ran out leaves a gap open: the next byte begins a
    // telegram.
    if (p[j] > g_letzte_grenze) {
        Sony_Rest = 0;
        return;
    }
    // Else count back to the byte that began the telegram, the first after
    // a wait of Sony_Luecke polls or more.
    int32_t n = 0;
    for (int32_t k = j; k >= 1; --k) {
        ++n;
        if (p[k] >= Sony_Luecke) {
            Sony_Rest = n;
            return;
        }
    }
    Sony_Rest = Sony_Vortrag < 0 ? -1 : Sony_Vortrag + n;
}

bool Daten_bereit() { return (PortIn(Port_LSR) & uart::LSR_DR) != 0; }

int32_t Erfasse_Bytes(int32_t maxBytes, int32_t maxPolls) {
    require_port_setup();
    auto& daten = Sony_Tel.Daten;
    auto& pausen = Sony_Tel.Pausen;
    daten[0] = 0;
    pausen[0] = 0;
    Sony_Vortrag = Sony_Folge ? Sony_Rest : -1;
    const int64_t limit = maxPolls;
    int32_t j = 0;
    int64_t n;
    do {
        ++j;
        n = 0;
        // n counts the polls that found no byte; a wait that runs out ends
        // with n = limit + 1.
        while (!Daten_bereit()) {
            if (n > limit) break;
            ++n;
        }
        // Read also when no byte came, so that the stale value is stored.
        const uint8_t b = PortIn(Port_Daten);
        if (j > kSonyHigh) beyond("Sony capture", j, kSonyHigh);
        daten[j] = static_cast<uint8_t>(~b);
        pausen[j] = to_i32(n, "Sony wait in polls");
    } while (j < maxBytes && n < limit);
    if (j + 1 > kSonyHigh) beyond("Sony capture end mark", j + 1, kSonyHigh);
    daten[j + 1] = 0;
    pausen[j + 1] = -1;
    g_letzte_grenze = limit;
    Sony_Folge = true;
    Sony_Rest_zaehlen();
    return j;
}

int32_t Sony_Takt() {
    setup_9600();
    Sony_Luecke = 0;
    // Without a threshold the capture cannot tell where telegrams begin.
    Sony_Folge = false;
    int32_t n = Erfasse_Bytes(50, Werte.Anfragen);
    // A capture that ended because the bus went quiet holds, last, the
    // wait for a byte that never came. It is no gap between telegrams:
    // taken into the means it would raise the threshold to about half a
    // second, and every later capture on the quiet bus would wait that
    // long. So it is left out.
    std::array<int32_t, kSonyHigh + 1> waits = Sony_Tel.Pausen;
    if (waits[static_cast<size_t>(n)] > Werte.Anfragen) {
        waits[static_cast<size_t>(n)] = -1;
        --n;
    }
    if (n > 6) {
        // Three fifths of the mean of the long waits, the waits above the
        // mean of all: between the pauses inside a telegram and the gaps.
        const int32_t m1 = Mittelwert_ueber(waits.data(), kSonyHigh, 0);
        const int32_t m2 = Mittelwert_ueber(waits.data(), kSonyHigh, m1);
        Sony_Luecke = static_cast<int32_t>(int64_t{m2} * 3 / 5);
    }
    Sony_Rest_zaehlen();
    return Sony_Luecke;
}

int32_t Sony_Lesen() { return Erfasse_Bytes(20, Sony_Luecke); }

std::string Erkenne_Hersteller() {
    require_port_setup();
    Sony_Folge = false;
    const uint16_t msr = Port_MSR;
    const int32_t reads = Werte.Anfragen / 20;
    int32_t c = 0, d = 0;
    for (int32_t k = 0; k < reads; ++k) {
        const uint8_t m = PortIn(msr);
        d += (m & uart::MSR_DDSR) ? 1 : 0;
        c += (m & uart::MSR_DCTS) ? 1 : 0;
    }
    // A Sony bus shows byte starts on CTS alone; a Panasonic bus clocks DSR
    // faster than its data changes CTS.
    std::string make;
    if (c > 5 && d < 5) make = "Sony";
    else if (c > 5 && d > 5 && c < d) make = "Panasonic";
    Erkannt_Kanal = selected_channel;
    Erkannt_Hersteller = make;
    return make;
}

void Erfasse_Pegel(int32_t maxRuns, int32_t maxRun) {
    require_port_setup();
    auto& laengen = Pana_Tel.Laengen;
    auto& cts = Pana_Tel.CTS_Zaehler;
    // The decoder starts searching at index 64: a short sampling must not
    // leave older runs there.
    laengen[63] = -1;
    laengen[64] = -1;
    laengen[65] = -1;
    cts[0] = 0;
    cts[1] = 0;
    const uint16_t msr = Port_MSR;
    const int64_t limit = maxRun;
    int32_t i = 0;
    int64_t r = 0;
    do {
        const uint8_t m = PortIn(msr);
        if (m & uart::MSR_DDSR) {
            // The poll that shows the change counts to neither run's length.
            laengen[i] = to_i32(r, "Panasonic run length");
            r = 0;
            ++i;
            if (i > kPanaHigh) [[unlikely]]
                beyond("Panasonic sampling", i, kPanaHigh);
            cts[i] = 0;
        } else {
            ++r;
        }
        if (m & uart::MSR_CTS) ++cts[i];
    } while (i < maxRuns && r <= limit);
    laengen[i] = to_i32(r, "Panasonic run length");
    ++i;
    if (i > kPanaHigh) beyond("Panasonic sampling end mark", i, kPanaHigh);
    laengen[i] = -1;
}

void Pana_Takt() {
    Erfasse_Pegel(340, Werte.Anfragen);
    // A sampling that ended because the bus went quiet holds, last, a run
    // of more than a second: no gap between telegrams. Taken into the
    // means it would put both thresholds far above every run of the bus.
    // So it is left out, as Sony_Takt leaves out a wait that ran out.
    std::array<int32_t, kPanaHigh + 1> runs = Pana_Tel.Laengen;
    const int32_t last = Pana_Ende();
    if (runs[static_cast<size_t>(last)] > Werte.Anfragen) runs[static_cast<size_t>(last)] = -1;
    Pana_Mittel = Mittelwert_ueber(runs.data(), kPanaHigh, 0);
    const int32_t m2 = Mittelwert_ueber(runs.data(), kPanaHigh, Pana_Mittel);
    const int32_t m3 = Mittelwert_ueber(runs.data(), kPanaHigh, m2);
    Pana_Luecke = static_cast<int32_t>(int64_t{m3} * 3 / 5);
}

void Pana_Lesen() { Erfasse_Pegel(340, Pana_Luecke); }

}  // namespace kel
