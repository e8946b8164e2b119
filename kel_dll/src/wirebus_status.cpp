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

// The telegrams that went by in the last sampling (Pana_Lesen): one that
// began in a gap and ended in the next holds one telegram of 113 runs (a
// few fewer when the operating system took the processor); one that ran
// on through a gap that a slice cut below the threshold holds two; one
// that began inside a gap and returned in it (Pana_Luecke below half a
// gap) holds none.
int64_t pana_telegramme_gesampelt() {
    if (Pana_Tel.Laengen[1] < 0) return 0;
    const int64_t n = (Pana_Ende() + 56) / 113;
    return n < 1 ? 1 : n;
}

// Samples until `rest` telegrams have gone by. Bounded: at most four
// gap-only samplings a telegram (a threshold down to a fifth of a gap) and
// four more; a quiet bus ends it after those.
void pana_telegramme(int64_t rest) {
    for (int64_t k = 5 * rest + 4; rest > 0 && k > 0; --k) {
        Pana_Lesen();
        rest -= pana_telegramme_gesampelt();
    }
}

namespace {

// A field count rounded down to whole frames, as a deck's telegram
// carries it (both from 0: -3 fields carry -2).
int64_t ganze_bilder(int64_t f) { return f >= 0 ? f - f % 2 : -((-f) - (-f) % 2); }
int64_t ganze_sekunde(int64_t f, int64_t rate) { return rate * (f >= 0 ? f / rate : -((-f + rate - 1) / rate)); }

// The field of every telegram of a playing deck, from the time the
// telegrams carry: one field a telegram, so field = telegram + versatz.
// A frame telegram tells its field only to an even number (it carries
// whole frames); the parity shows where a second begins between two
// telegrams of the two kinds in a row: which of them first shows the new
// second.
struct Felder {
    bool da = false;
    int64_t versatz = 0;
    int64_t rate = 50;

    // prev at telegram k - 1 and cur at k, both with a time, of two kinds.
    void lernen(const Funde::Pana_Zeit& prev, const Funde::Pana_Zeit& cur, int64_t k) {
        if (prev.felder < 0 || cur.felder < 0 || prev.art == cur.art) return;
        if (prev.art == 0x60) {
            // The frame telegram at c or c + 1, the seconds telegram after
            // it at c + 1 or c + 2: they tell apart only where c + 2
            // begins a second.
            const int64_t c = prev.felder;
            if ((c + 2) % rate != 0) return;
            if (cur.felder == c + 2) setzen(c + 2 - k);
            else if (cur.felder == ganze_sekunde(c, rate)) setzen(c + 1 - k);
        } else {
            // The seconds telegram at c - 1 or c, the frame telegram at c
            // or c + 1: they tell apart only where c begins a second.
            const int64_t c = cur.felder;
            if (c % rate != 0) return;
            if (prev.felder == c - rate) setzen(c - k);
            else if (prev.felder == c) setzen(c + 1 - k);
        }
    }
    void setzen(int64_t v) {
        da = true;
        versatz = v;
    }
    // A telegram that does not carry the time its field says: the tape
    // stood or jumped; nothing is known any more.
    void pruefen(const Funde::Pana_Zeit& z, int64_t k) {
        if (!da) return;
        const int64_t carried = ganze_bilder(k + versatz);
        const bool passt = z.art == 0x60 ? carried == z.felder : ganze_sekunde(carried, rate) == z.felder;
        if (!passt) da = false;
    }
};

}  // namespace

void Warte_exact_Pana(int32_t s, int32_t r) {
    // The thresholds are those of the last Panasonic status query.
    //
    // The wait ends r + 1 telegrams after the telegram that first showed
    // the whole second. When the operating system took the processor from
    // that telegram's sampling, it was refused, and the next one showed
    // the second a telegram late: so were the wait's end. The time part
    // of a telegram refused whole often came whole (the slices fell in
    // its first blocks), and on a playing deck the telegrams' fields tell
    // how many telegrams ago the second began: the wait counts from there.
    // Where that is not known it counts from the latest telegram that can
    // have been the first: late, never early.
    Felder felder;
    felder.rate = halbbildrate();
    int64_t k = 0;                   // telegrams of the wait so far
    Funde::Pana_Zeit prev;           // the last one with a time
    int64_t prev_k = -1;
    int64_t unter_k = -1;            // the last one that showed less than s
    Funde::Pana_Zeit unter;
    int64_t erster = -1;             // the telegram the whole second began with
    for (int32_t n = 1;; ++n) {
        Pana_Lesen();
        Pana_Dekodieren();
        k += pana_telegramme_gesampelt();
        const Funde::Pana_Zeit z = Dekodier_Funde.pana_zeit;
        const bool spielt = (Pana_Tel.Status.Code & 0x0F) == 8 || (Pana_Tel.Status.Code & 0x0F) == 10;
        if (!spielt) felder.da = false;
        if (z.da) {
            felder.pruefen(z, k);
            if (spielt && prev_k == k - 1) felder.lernen(prev, z, k);
            // A seconds telegram carries no frames: below zero the time
            // lies up to a second's fields further down than its seconds.
            const int64_t mindestens = z.art == 0x20 && z.felder < 0 ? z.felder - (felder.rate - 2) : z.felder;
            const bool erreicht = mindestens >= s;
            if (erreicht) {
                if (!spielt || unter_k == k - 1) {
                    erster = k;
                } else if (felder.da) {
                    erster = s - felder.versatz;
                } else {
                    int64_t spaetestens = k;
                    if (z.art == 0x60) spaetestens = std::min(spaetestens, k - (z.felder - s));
                    if (unter_k >= 0 && unter.art == 0x60) spaetestens = std::min(spaetestens, unter_k + (s - unter.felder));
                    erster = std::max(spaetestens, unter_k + 1);
                }
                erster = std::min(erster, k);
                break;
            }
            unter = z;
            unter_k = k;
            prev = z;
            prev_k = k;
        }
        if (n > kMaxPasses) {
            erster = k;
            break;
        }
    }
    pana_telegramme(trailing_telegrams(r) - (k - erster));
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
