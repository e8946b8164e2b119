// SPDX-License-Identifier: GPL-2.0-or-later
// The deck status query and the exact wait for a time code.
#include <algorithm>
#include <climits>
#include <cstdio>
#include <string>

#include "errors.h"
#include "platform/platform.h"
#include "port.h"
#include "settings.h"
#include "timecode.h"
#include "wirebus.h"

namespace kel {

namespace {
// Passes of the first loop of an exact wait: at most 501 telegrams.
constexpr int32_t kMaxPasses = 500;

// Telegrams of the wait after the whole second: r + 1, at most 501 as in
// the first loop. r is below one second of fields, so at any real field
// rate (up to a few hundred) r + 1 is far below the cap; only an absurd
// Halbbildrate (2147483647 makes r up to 2^31 - 1, some 500 days of
// telegrams) meets it. Counted in 64 bits: r + 1 may be 2^31.
int64_t trailing_telegrams(int32_t r) { return std::min<int64_t>(int64_t{r} + 1, kMaxPasses + 1); }
}  // namespace

namespace {

// The records and bus thresholds a status query may change, kept so that
// a failed query leaves them as they were: thresholds measured on a deck
// that went quiet (one run or wait of a second) fit no bus, and a wait or
// a command on another deck would use them.
struct Gesichert {
    TStatus sony = Sony_Tel.Status;
    TStatus pana = Pana_Tel.Status;
    std::array<int32_t, kWorteHigh + 1> worte = Pana_Tel.Worte;
    bool bild = Pana_Bildtelegramm;
    int32_t sony_luecke = Sony_Luecke, pana_mittel = Pana_Mittel, pana_luecke = Pana_Luecke;
    void zurueck() const {
        Sony_Tel.Status = sony;
        Pana_Tel.Status = pana;
        Pana_Tel.Worte = worte;
        Pana_Bildtelegramm = bild;
        Sony_Luecke = sony_luecke;
        Pana_Mittel = pana_mittel;
        Pana_Luecke = pana_luecke;
    }
};

[[noreturn]] void stumm(const std::string& was) {
    throw KelError(kPort, "channel " + std::to_string(selected_channel) + ": the deck went quiet: " + was +
                              "; no status was read");
}

[[noreturn]] void beschaedigt() {
    const Funde& f = Dekodier_Funde;
    const std::string kanal = "channel " + std::to_string(selected_channel);
    // Whole telegrams that never made one time code: a deck that sends
    // no hours and minutes, or kinds that never meet in one second.
    if (f.letzte_ganz && f.zeit_offen && f.verworfen == 0)
        throw KelError(kPort, kanal + ": the deck's telegrams give no whole time code (" + f.offen_grund + ") in " +
                                  std::to_string(kNachlesen) + " more telegrams");
    throw KelError(kPort, kanal + ": the deck's telegram was damaged: " +
                              (f.mangel.empty() ? std::string("no whole telegram of every kind") : f.mangel) +
                              "; no whole reading in " + std::to_string(kNachlesen) + " more telegrams");
}

// A telegram that came damaged was not decoded: reads on, up to
// kNachlesen more captures, until the reading is whole. lesen makes one
// capture and says whether it found nothing within a gap's length; twice
// in a row that is a deck that went quiet (stille says what was missed).
template <class Lesen>
void nachlesen(const Gesichert& alt, const char* stille, void (*dekodieren)(), Lesen lesen) {
    int32_t leer = 0;
    for (int32_t k = 0; k < kNachlesen && !Dekodier_Funde.genug(); ++k) {
        leer = lesen() ? leer + 1 : 0;
        if (leer >= 2) {
            alt.zurueck();
            stumm(stille);
        }
        dekodieren();
    }
    if (!Dekodier_Funde.genug()) {
        alt.zurueck();
        beschaedigt();
    }
}

void sony_lesen(const Gesichert& alt) {
    Sony_Takt();
    // Too few bytes for a telegram rhythm before the bus went quiet: the
    // deck stopped sending. A capture that holds telegrams before the
    // bus went quiet is decoded like any other; the captures after it
    // find the bus quiet.
    if (Sony_Luecke == 0) {
        alt.zurueck();
        stumm("no telegram rhythm within a second per byte");
    }
    Sony_Dekodieren();
    // Telegrams carry the time in parts: five decodes build it up.
    for (int k = 0; k < 4; ++k) {
        Sony_Lesen();
        Sony_Dekodieren();
    }
    // Twice in a row no byte within a gap's length: the deck stopped.
    nachlesen(alt, "no byte within a gap's length", Sony_Dekodieren,
              [] { return Sony_Lesen() == 1 && Sony_Tel.Pausen[1] > Sony_Luecke; });
}

void pana_lesen(const Gesichert& alt) {
    Pana_Takt();
    // A sampling of nothing but a run of a second: the deck stopped
    // sending. One that holds telegrams before the bus went quiet is
    // decoded like any other; the samplings after it find the bus quiet.
    if (Pana_Ende() == 0 && Pana_Tel.Laengen[0] > Werte.Anfragen) {
        alt.zurueck();
        stumm("no bus clock within a second");
    }
    Pana_Dekodieren();
    // Twice in a row no clock change within a gap's length.
    nachlesen(alt, "no bus clock within a gap's length", Pana_Dekodieren, [] {
        Pana_Lesen();
        return Pana_Tel.Laengen[1] < 0;
    });
}

}  // namespace

void update_zaehler(int32_t Kanal, TZeit& Zeit, std::string& Hersteller, std::string& Statustext,
                    bool& Laeuft) {
    Statustext = "??";
    Hersteller.clear();
    if (Kanal >= 1 && Kanal <= 3) {
        waehle_kanal(Kanal);
        Hersteller = Erkenne_Hersteller();
        const Gesichert alt;
        reset_funde();
        // What the captures of this query found says nothing of where later
        // captures (a wait, a command) begin.
        struct Vergessen {
            ~Vergessen() { reset_funde(); }
        } vergessen;
        Dekodier_Funde.abfrage = true;
        if (Hersteller == "Sony") {
            sony_lesen(alt);
            Zeit = Sony_Tel.Status.Zeit;
            Statustext = Sony_Tel.Status.Text;
            Laeuft = Sony_Tel.Status.Code == 6;
        } else if (Hersteller == "Panasonic") {
            pana_lesen(alt);
            Zeit = Pana_Tel.Status.Zeit;
            Statustext = Pana_Tel.Status.Text;
            Laeuft = (Pana_Tel.Status.Code & 0x0F) == 8;
        }
    }
    if (Hersteller.empty()) Laeuft = false;
}

void split_target(int32_t Ziel, int32_t R, int64_t& s, int32_t& r) {
    // Floor division, also for negative targets: -10 at 50 is -50 + 40.
    int64_t q = Ziel / R;
    if (Ziel % R != 0 && ((Ziel < 0) != (R < 0))) --q;
    s = q * R;
    r = static_cast<int32_t>(Ziel - s + 1);
}

// Captures n telegrams: each capture returns in the gap after the next.
void sony_telegramme(int64_t n) {
    for (; n > 0; --n) Sony_Lesen();
}

void Warte_exact_Sony(int32_t s, int32_t r) {
    Sony_Takt();
    // The seconds and the frames come in telegrams of their own, by turns.
    // When the frames telegram comes first, the first field of a second
    // shows its frame 0 beside the seconds of the second before: the second
    // has begun although the digits do not show it yet, and the wait would
    // see it a telegram late, on every other roll of the deck. A frame count
    // that falls while the seconds stay is therefore taken as the next
    // second, unless the seconds moved on the telegram before (then they
    // came first, and the fall is that second's frame 0). Only telegrams of
    // this wait count: the first decoding may still hold an older reading.
    TZeit vorher{};
    bool sekunde_vorher = false;  // the last telegram changed the seconds
    for (int32_t n = 1;; ++n) {
        Sony_Lesen();
        Sony_Dekodieren();
        const TZeit& z = Sony_Tel.Status.Zeit;
        int32_t t = z2zint(z);
        const bool gleiche_sekunde = z.Vorzeichen == vorher.Vorzeichen && z.Stunden == vorher.Stunden &&
                                     z.Minuten == vorher.Minuten && z.Sekunden == vorher.Sekunden;
        if (n >= 3 && gleiche_sekunde && !sekunde_vorher && z.Vorzeichen != '-' &&
            z.Halbbilder < vorher.Halbbilder && t <= INT32_MAX - halbbildrate())
            t += halbbildrate();
        sekunde_vorher = n >= 2 && !gleiche_sekunde;
        vorher = z;
        if (t >= s || n > kMaxPasses) break;
    }
    // The wait ends r + 1 telegrams after the one that showed the whole
    // second.
    sony_telegramme(trailing_telegrams(r));
}

// Samples until `rest` telegrams have gone by; see below.
void pana_telegramme(int64_t rest) {
    for (int64_t k = 5 * rest + 4; rest > 0 && k > 0; --k) {
        Pana_Lesen();
        if (Pana_Tel.Laengen[1] >= 0) --rest;
    }
}

void Warte_exact_Pana(int32_t s, int32_t r) {
    // The thresholds are those of the last Panasonic status query.
    for (int32_t n = 1;; ++n) {
        Pana_Lesen();
        Pana_Dekodieren();
        // A frame telegram before the first hours and minutes of the wait
        // leaves the minutes open: the record shows no time to hold
        // against the target.
        const bool offen = Dekodier_Funde.minuten_offen;
        const int32_t t = z2zint(Pana_Tel.Status.Zeit);
        if ((!offen && t >= s) || n > kMaxPasses) break;
    }
    // A sampling that begins inside a gap returns again in that same gap
    // when Pana_Luecke came out below half a gap (the threshold sampling
    // began in a gap, and its cut first run pulled the means down). Such a
    // sampling holds the gap alone and is no telegram: counting it would
    // end the wait up to half its telegrams early or more. Bounded: at most
    // four gap-only samplings a telegram (a threshold down to a fifth of a
    // gap) and four more; a quiet bus ends it after those.
    pana_telegramme(trailing_telegrams(r));
}

bool pana_zeigbar(int64_t fields, int32_t rate) {
    const int64_t a = fields < 0 ? -fields : fields;
    return a < int64_t{kPanaStunden} * 3600 * rate;
}

namespace {

// "-16:00:00.00": a field count as a time code, every digit of the hours.
std::string zeittext(int64_t fields, int32_t rate) {
    const int64_t a = fields < 0 ? -fields : fields;
    const int64_t sek = a / rate;
    char b[64];
    std::snprintf(b, sizeof b, "%s%lld:%02lld:%02lld.%02lld", fields < 0 ? "-" : "", static_cast<long long>(sek / 3600),
                  static_cast<long long>(sek / 60 % 60), static_cast<long long>(sek % 60),
                  static_cast<long long>(a % rate / 2));
    return b;
}

}  // namespace

void warte_exact(int32_t Kanal, int32_t Ziel) {
    int64_t s;
    int32_t r;
    const int32_t rate = halbbildrate();
    split_target(Ziel, rate, s, r);
    const int32_t s32 = to_i32(s, "whole-second target in fields");
    waehle_kanal(Kanal);
    const std::string make = Erkenne_Hersteller();
    // The hours and minutes decoded in this call, not those of an earlier one.
    reset_funde();
    if (make == "Sony") {
        Warte_exact_Sony(s32, r);
    } else if (make == "Panasonic") {
        // The tape never shows a time beyond 15:59:59 (the hours are four
        // bits on this bus): a wait for one would run out its passes on a
        // playing deck, or end at a wrong place where the counter turns
        // over to 0.
        if (!pana_zeigbar(Ziel, rate))
            throw KelError(kRange, "channel " + std::to_string(selected_channel) + ": the target " +
                                       zeittext(Ziel, rate) +
                                       " lies beyond what a Panasonic deck shows (hours 0 to 15: -15:59:59 to "
                                       "15:59:59); nothing was waited for");
        Warte_exact_Pana(s32, r);
    }
}

void warte_telegramme(int32_t n) {
    require_port_setup();
    if (n < 1 || n > kMaxPasses + 1)
        throw KelError(kRange, "Anzahl " + std::to_string(n) + " is not 1 to " + std::to_string(kMaxPasses + 1));
    if (Erkannt_Kanal != selected_channel || Erkannt_Hersteller.empty())
        throw KelError(kPort, "channel " + std::to_string(selected_channel) +
                                  ": no deck was detected on the channel selected now; query it first");
    // The captures of an exact wait after its whole second.
    if (Erkannt_Hersteller == "Sony")
        sony_telegramme(n);
    else
        pana_telegramme(n);
}

int64_t telegrammanfang() {
    require_port_setup();
    // A change of CTS or DSR, or one latched in between two reads, is the
    // deck's first edge; the levels of the first read (and what it latched
    // before the call) are where the line stood.
    constexpr uint8_t kLinien = uart::MSR_CTS | uart::MSR_DSR;
    constexpr uint8_t kGeaendert = uart::MSR_DCTS | uart::MSR_DDSR;
    const int64_t limit = std::max<int64_t>(poll_limit() / 10, 1);
    // The bus is read otherwise than by a capture: the next capture does
    // not follow on from the last.
    Sony_Folge = false;
    const uint8_t erst = PortIn(Port_MSR) & kLinien;
    for (int64_t i = 0; i < limit; ++i) {
        const uint8_t msr = PortIn(Port_MSR);
        if ((msr & kLinien) != erst || (msr & kGeaendert) != 0) {
            const int64_t c = QueryPerformanceCounter();
            const int64_t f = QueryPerformanceFrequency();
            if (f <= 0) throw KelError(kPort, "the performance counter has no frequency");
            return static_cast<int64_t>(static_cast<__int128>(c) * 1'000'000'000 / f);
        }
    }
    throw KelError(kPort, "channel " + std::to_string(selected_channel) +
                              ": the deck went quiet: no line change within " + std::to_string(limit) +
                              " polls; no telegram start was seen");
}

}  // namespace kel

using namespace kel;

extern "C" {

KEL_API void Update_Zaehler(int32_t Kanal, TZeit* Zeit, char* Hersteller, int32_t Hersteller_size,
                            char* Statustext, int32_t Statustext_size, uint8_t* Laeuft) {
    guard_exclusive_void([&] {
        require(Zeit, "Zeit");
        require(Laeuft, "Laeuft");
        check_buffer(Hersteller, Hersteller_size, "Hersteller");
        check_buffer(Statustext, Statustext_size, "Statustext");
        put_text("", Hersteller, Hersteller_size);
        put_text("??", Statustext, Statustext_size);
        *Laeuft = 0;
        TZeit zeit = *Zeit;
        std::string hersteller, statustext;
        bool laeuft = false;
        update_zaehler(Kanal, zeit, hersteller, statustext, laeuft);
        *Zeit = zeit;
        put_text(hersteller, Hersteller, Hersteller_size);
        put_text(statustext, Statustext, Statustext_size);
        *Laeuft = laeuft ? 1 : 0;
    });
}

KEL_API void Warte_exact(int32_t Kanal, int32_t Ziel) {
    guard_exclusive_void([&] { warte_exact(Kanal, Ziel); });
}

KEL_API void KEL_Warte_Telegramme(int32_t Anzahl) {
    guard_exclusive_void([&] { warte_telegramme(Anzahl); });
}

KEL_API int32_t KEL_Telegrammanfang(int64_t* Zeit_ns) {
    return guard_exclusive(0, [&] {
        require(Zeit_ns, "Zeit_ns");
        *Zeit_ns = telegrammanfang();
        return 1;
    });
}

}  // extern "C"
