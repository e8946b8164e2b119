// SPDX-License-Identifier: GPL-2.0-or-later
// Telegram decoding: turns the last Sony capture or Panasonic sampling into
// the deck's status record (time code, status byte, status text).
//
// The records are not per deck and nothing clears them: a field that no
// telegram of a capture carries keeps its value, so a full time code builds
// up over telegrams of different kinds.
#include <array>
#include <string>

#include "errors.h"
#include "port.h"
#include "settings.h"
#include "timecode.h"
#include "wirebus.h"

namespace kel {

std::string Sony_Symbol(uint8_t code) {
    switch (code) {
        case 3: return ">>";
        case 4: return "* ";
        case 6: return "> ";
        case 7: return "II";
        case 20: return "II";
        case 103: return "+ ";
        case 119: return "- ";
        case 131: return "<<";
        case 151: return "I<";
        default: return "  ";
    }
}

std::string Pana_Symbol(uint8_t code) {
    switch (code & 0x0F) {
        case 0: return "  ";
        case 2: return "<<";
        case 3: return ">>";
        case 8: return "> ";
        case 9: return "II";
        case 10: return "* ";
        case 11: return "II";
        default: return "  ";
    }
}

namespace {

bool bcd_ok(uint8_t b) { return (b & 0x0F) <= 9 && (b >> 4) <= 9; }

// A two-digit BCD number from 0 to high.
bool bcd_bis(uint8_t b, int32_t high) { return bcd_ok(b) && BCD2Int(b) <= high; }

// A refused telegram was newer than every whole one so far: the parts of
// the time code they brought are older than the bus now.
void verwerfen(const std::string& mangel) {
    Dekodier_Funde.letzte_ganz = false;
    Dekodier_Funde.kette = 0;
    Dekodier_Funde.kette_arten = 0;
    Dekodier_Funde.verlauf_n = 0;
    ++Dekodier_Funde.verworfen;
    Dekodier_Funde.mangel = mangel;
}

// What is wrong with the Sony telegram whose bytes 4 to 7 end before
// index i, or empty when it came whole and is well formed.
std::string sony_mangel(int32_t i) {
    const auto& d = Sony_Tel.Daten;
    const auto& p = Sony_Tel.Pausen;
    // Its bytes reach back to the first one after a wait of Sony_Luecke
    // polls or more, or, before the first of this capture, into the one
    // before.
    int32_t bytes = -1;
    for (int32_t k = i - 1; k >= 1; --k)
        if (p[k] >= Sony_Luecke) {
            bytes = i - k;
            break;
        }
    if (bytes < 0 && Sony_Vortrag >= 0) bytes = i - 1 + Sony_Vortrag;
    if (bytes < 0) return "a telegram whose start was not received";
    if (bytes != 8) return "a telegram of " + std::to_string(bytes) + " bytes instead of 8";
    const uint8_t b6 = d[i - 2], b7 = d[i - 1];
    switch (d[i - 3] >> 4) {
        case 2:
            if (!bcd_ok(b6)) return "seconds " + Byte2Hex(b6) + " are no decimal digits";
            break;
        case 3:
            if (!bcd_bis(b6, 59) || !bcd_bis(b7, 59))
                return "seconds " + Byte2Hex(b6) + " or minutes " + Byte2Hex(b7) + " out of range";
            break;
        case 4:
            if (!bcd_ok(b6) || !bcd_bis(b7 & 0x3F, 29))
                return "hours " + Byte2Hex(b6) + " or frames " + Byte2Hex(b7 & 0x3F) + " out of range";
            break;
        default: break;
    }
    return "";
}

// Whether two frame telegrams lie in one second: the same sign and hours,
// and frames less than half a second apart (a second boundary between
// them turns the frame count over by more, at up to about twelve times
// the play speed).
bool eine_sekunde_bilder(const TZeit& a, const TZeit& b) {
    const int32_t rate = load_halbbildrate();
    const int32_t halb = (rate > 0 ? rate : 50) / 2;
    const int32_t d = a.Halbbilder - b.Halbbilder;
    return a.Vorzeichen == b.Vorzeichen && a.Stunden == b.Stunden && d <= halb && -d <= halb;
}

bool gleiche_sekunde(const TZeit& a, const TZeit& b) { return a.Minuten == b.Minuten && a.Sekunden == b.Sekunden; }

// A Sony deck sends the seconds (kinds 2 and 3) and the hours and frames
// (kind 4) in telegrams of their own, by turns. The record joins the last
// of each; when a second boundary fell between the two, the joined time
// code is one the deck never sent (the frames of one second beside the
// seconds of the next, or a new minute beside the last hour). Whether it
// fell there shows from the two telegrams before: seconds telegrams that
// agree have no boundary between them, frame telegrams that agree neither;
// a boundary between the frames telegrams lies before a seconds telegram
// that differs from the one before it. Only a deck that moves at play
// speed is held to it: a still one joins telegrams of one second anyway,
// and a winding one moves too far between two telegrams to tell.
bool sony_zeit_stimmig(uint8_t code) {
    const Funde& f = Dekodier_Funde;
    if (code != 4 && code != 6 && code != 103 && code != 119) return true;
    const int32_t n = f.verlauf_n;
    if (n == 0) return true;
    const auto& v = f.verlauf;
    auto klasse = [&](int32_t k) { return k >= 0 ? v[static_cast<size_t>(k)].klasse : '-'; };
    auto zeit = [&](int32_t k) -> const TZeit& { return v[static_cast<size_t>(k)].zeit; };
    const char last = klasse(n - 1), other = last == 'S' ? 'F' : 'S';
    // A deck that sends only one of the two kinds: nothing to join.
    if ((f.alle_arten & (1u << 4)) == 0 || (f.alle_arten & ((1u << 2) | (1u << 3))) == 0) return true;
    if (klasse(n - 2) != other || klasse(n - 3) != last) return false;
    if (last == 'S') {
        if (gleiche_sekunde(zeit(n - 1), zeit(n - 3))) return true;
        return klasse(n - 4) == 'F' && !eine_sekunde_bilder(zeit(n - 4), zeit(n - 2));
    }
    if (eine_sekunde_bilder(zeit(n - 1), zeit(n - 3))) return true;
    return klasse(n - 4) == 'S' && !gleiche_sekunde(zeit(n - 2), zeit(n - 4));
}

}  // namespace

void Sony_Dekodieren() {
    const auto& d = Sony_Tel.Daten;
    const auto& p = Sony_Tel.Pausen;
    TStatus& st = Sony_Tel.Status;
    for (int32_t i = 0;; ++i) {
        if (i > kSonyHigh)
            range_error("Sony capture without an end mark: index " + std::to_string(i) + " beyond " +
                        std::to_string(kSonyHigh));
        if (p[i] < 0) break;
        // A gap before byte i: the four bytes before it are telegram bytes 4
        // to 7. Gaps within the first five bytes leave too little before them.
        if (i <= 5 || p[i] <= Sony_Luecke) continue;
        const std::string mangel = sony_mangel(i);
        if (!mangel.empty()) {
            verwerfen(mangel);
            continue;
        }
        // Bytes are counted across captures that follow on from each
        // other (sony_mangel): whole telegrams found one after another
        // have nothing between them.
        Dekodier_Funde.ganz(static_cast<uint32_t>(d[i - 3] >> 4), true);
        st.Code = d[i - 4];
        st.Text = Sony_Symbol(st.Code) + "  " + Byte2Hex(st.Code);
        const uint8_t b6 = d[i - 2], b7 = d[i - 1];
        switch (d[i - 3] >> 4) {
            case 2:
                // The last byte counts hundreds of seconds at its plain value.
                st.Zeit.Sekunden = BCD2Int(b6) + 100 * b7;
                break;
            case 3:
                st.Zeit.Sekunden = BCD2Int(b6);
                st.Zeit.Minuten = BCD2Int(b7);
                break;
            case 4:
                st.Zeit.Stunden = BCD2Int(b6);
                st.Zeit.Vorzeichen = (b7 & 0x80) ? '-' : ' ';
                st.Zeit.Halbbilder = 2 * BCD2Int(b7 & 0x3F);
                break;
            default: break;
        }
        switch (d[i - 3] >> 4) {
            case 2:
            case 3: Dekodier_Funde.merke('S', st.Zeit); break;
            case 4: Dekodier_Funde.merke('F', st.Zeit); break;
            default: break;
        }
        Dekodier_Funde.zeit_offen = !sony_zeit_stimmig(st.Code);
        if (Dekodier_Funde.zeit_offen)
            Dekodier_Funde.offen_grund = "its seconds and frames did not lie in one second";
    }
}

namespace {

constexpr int32_t kPanaRuns = 112;  // 7 blocks of 16 runs before the gap

// What is wrong with the Panasonic telegram whose gap run is g, or empty
// when the runs sampled of it have the bus's layout. Its blocks 4 to 7,
// which carry what is decoded, lie in the sampling (g is 64 or more);
// runs before the sampling began are not known, and run 0 is cut at its
// start.
// What is wrong with the runs at offsets `bis` down to 1 before the gap
// run g: every 16th the long run at a block's head, the others data and
// clock runs, none as long as a gap.
std::string laeufe_mangel(int32_t g, int32_t bis) {
    const auto& laengen = Pana_Tel.Laengen;
    for (int32_t o = bis; o >= 1; --o) {
        const int32_t len = laengen[g - o];
        if (o % 16 == 0) {
            if (len <= Pana_Mittel) return "a block without its long run (runs lost)";
        } else if (len >= Pana_Luecke) {
            return "a gap inside a block";
        } else if (o % 2 == 1 && len < 1 && g - o > 0) {
            // A data run's CTS count takes in the poll that saw its clock
            // change and every poll after it: a 0 bit shows in two polls
            // or more, a 1 bit in at most one. A run of the change poll
            // alone (the operating system took the processor through the
            // rest of it, or polls come too seldom) reads every bit as 1.
            // One poll more tells the bit: on a slow PC (25000 reads a
            // second, 2.5 polls to a 100 us run) that is most data runs.
            return "a data run of the clock change's poll alone";
        }
    }
    return "";
}

// What is wrong with the Panasonic telegram whose gap run is g, or empty
// when the runs sampled of it have the bus's layout. Its blocks 4 to 7,
// which carry what is decoded, lie in the sampling (g is 64 or more);
// runs before the sampling began are not known, and run 0 is cut at its
// start.
std::string pana_runs_mangel(int32_t g) {
    const auto& laengen = Pana_Tel.Laengen;
    if (g - kPanaRuns > 1 && laengen[g - kPanaRuns - 1] < Pana_Luecke)
        return "a telegram without a gap before it";
    return laeufe_mangel(g, g < kPanaRuns ? g : kPanaRuns);
}

// Bytes 5 to 7 of the telegram whose gap run is g, as the decoder builds
// them from the data runs 47 to 1 places before it.
std::array<uint8_t, 3> zeit_worte(int32_t g) {
    int32_t w[8] = {};
    for (int32_t o = 47; o >= 1; o -= 2) {
        const int32_t k = 7 - o / 16;
        w[k] = (w[k] * 2) & 0xFF;
        if (Pana_Tel.CTS_Zaehler[g - o] <= 1) w[k] += 1;
    }
    return {static_cast<uint8_t>(w[5]), static_cast<uint8_t>(w[6]), static_cast<uint8_t>(w[7])};
}

std::string bereich_mangel(const std::array<uint8_t, 3>& w) {
    switch (w[0] & 0x60) {
        case 0x20:
            if (!bcd_bis(w[1], 59) || !bcd_bis(w[2], 59)) return "minutes or seconds out of range";
            break;
        case 0x60:
            if (!bcd_bis(w[1], 59) || !bcd_bis(w[2], 29)) return "seconds or frames out of range";
            break;
        default: break;
    }
    return "";
}

std::string pana_mangel(int32_t g) {
    std::string m = pana_runs_mangel(g);
    if (!m.empty()) return m;
    return bereich_mangel(zeit_worte(g));
}

// Whether the time part of a telegram that was not whole came whole: its
// last three blocks (bytes 5 to 7: the kind, the sign and the time) with
// their long runs, right before a gap. The operating system's slices
// elsewhere in the telegram leave them as the deck sent them, aligned on
// the gap.
bool zeitteil_ganz(int32_t g) {
    return g > 48 && laeufe_mangel(g, 48).empty() && bereich_mangel(zeit_worte(g)).empty();
}

// The minutes (and hours, when they turn over) of a frame telegram, which
// carries only the low four bits of its minutes: of the times whose
// minutes have those bits, the one nearest the hours and minutes last
// decoded of the deck, forward on a tie. The hours are four bits wide on
// this bus: after 15 comes 0.
void naechste_minute(int32_t stunden, int32_t minuten, int32_t tief, int32_t& h, int32_t& m) {
    const int32_t von = stunden * 60 + minuten;
    int32_t best = -1, best_d = 0;
    for (int32_t hh = stunden - 1; hh <= stunden + 1; ++hh) {
        if (hh < 0) continue;
        for (int32_t mm = tief; mm < 60; mm += 16) {
            const int32_t t = hh * 60 + mm, dist = t > von ? t - von : von - t;
            if (best < 0 || dist < best_d || (dist == best_d && t > best)) {
                best = t;
                best_d = dist;
            }
        }
    }
    h = (best / 60) & 0x0F;
    m = best % 60;
}

// Notes what bytes 5 to 7 of a telegram (whole, or only its time part)
// say of the time, for the exact wait; a time part also brings the hours
// and minutes for the frame telegrams after it, as a whole telegram does.
void zeit_merken(const std::array<uint8_t, 3>& w, bool ganz) {
    Funde& f = Dekodier_Funde;
    f.pana_zeit = {};
    const int64_t rate = load_halbbildrate();
    if (rate <= 0) return;
    const int32_t art = w[0] & 0x60;
    const int64_t vorzeichen = (w[0] & 0x10) ? -1 : 1;
    int32_t h, m;
    int64_t halbbilder = 0;
    if (art == 0x20) {
        h = w[0] & 0x0F;
        m = BCD2Int(w[1]);
        if (!ganz) {
            f.stunde_da = true;
            f.stunde_kanal = selected_channel;
            f.stunden = h;
            f.minuten = m;
        }
    } else if (art == 0x60) {
        if (!f.stunde_da || f.stunde_kanal != selected_channel) return;
        naechste_minute(f.stunden, f.minuten, w[0] & 0x0F, h, m);
        f.stunden = h;
        f.minuten = m;
        halbbilder = 2 * BCD2Int(w[2]);
    } else {
        return;
    }
    const int32_t sekunden = BCD2Int(art == 0x20 ? w[2] : w[1]);
    f.pana_zeit = {true, ganz, art, vorzeichen * (((int64_t{h} * 60 + m) * 60 + sekunden) * rate + halbbilder)};
}

// A Panasonic deck sends its hours, minutes and seconds (kind 0x20) and
// its low minute bits, seconds and frames (kind 0x60) by turns. A frame
// telegram completed by the hours and minutes before it is the time it
// carries; a kind-0x20 telegram keeps the frames of the frame telegram
// before it, which belong to it only when both show the same second.
bool pana_zeit_stimmig() {
    const Funde& f = Dekodier_Funde;
    if (f.minuten_offen) return false;
    const int32_t n = f.verlauf_n;
    if (n == 0 || f.verlauf[static_cast<size_t>(n - 1)].klasse == 'F') return true;
    // Whole seconds from a deck that sent no frame telegram in the call.
    if ((f.alle_arten & (1u << 3)) == 0) return true;
    if (n < 2 || f.verlauf[static_cast<size_t>(n - 2)].klasse != 'F') return false;
    const auto& s = f.verlauf[static_cast<size_t>(n - 1)];
    const auto& b = f.verlauf[static_cast<size_t>(n - 2)];
    return s.zeit.Vorzeichen == b.zeit.Vorzeichen && s.zeit.Sekunden == b.zeit.Sekunden &&
           (s.zeit.Minuten & 0x0F) == b.minuten_tief;
}

}  // namespace

void Pana_Dekodieren() {
    const auto& laengen = Pana_Tel.Laengen;
    const auto& cts = Pana_Tel.CTS_Zaehler;
    auto& worte = Pana_Tel.Worte;
    TStatus& st = Pana_Tel.Status;
    Nullsetzen(worte.data(), kWorteHigh, kWorteHigh);
    // The gap run of the last whole telegram; a sampling that follows on
    // from one that ended in such a gap has its run 0 in that gap.
    constexpr int32_t kKeine = -1000000;
    int32_t vorige = Dekodier_Funde.abfrage && Dekodier_Funde.pana_folge ? 0 : kKeine;
    // A sampling of the gap alone (it began where the last one ended and
    // the gap ran on past the threshold) leaves the next one following on.
    if (laengen[0] >= Pana_Luecke && laengen[1] < 0) return;
    Dekodier_Funde.pana_folge = false;
    // A sampling that begins in a gap (the status query's samplings follow
    // on from each other) holds its first telegram in runs 1 to 112: one
    // that ends sooner lost runs while the operating system had the
    // processor, and may still show seven blocks.
    const bool in_luecke = Dekodier_Funde.abfrage && Dekodier_Funde.pana_nach_luecke;
    const int32_t letzter = Pana_Ende();
    Dekodier_Funde.pana_nach_luecke = Dekodier_Funde.abfrage && laengen[letzter] >= Pana_Luecke;
    Dekodier_Funde.pana_zeit = {};
    for (int32_t g = 64;; ++g) {
        if (g > kPanaHigh)
            range_error("Panasonic sampling without an end mark: index " + std::to_string(g) +
                        " beyond " + std::to_string(kPanaHigh));
        if (laengen[g] < 0) break;
        // A telegram ends in a gap run, and its seven blocks each begin
        // with a long run, 16 runs apart.
        if (laengen[g] < Pana_Luecke) continue;
        // A telegram refused whole may still have brought its time part.
        auto refuse = [&](const std::string& mangel) {
            verwerfen(mangel);
            Dekodier_Funde.pana_zeit = {};
            if (zeitteil_ganz(g)) zeit_merken(zeit_worte(g), false);
        };
        if (in_luecke && g < kPanaRuns + 1) {
            refuse("a telegram of fewer runs than its blocks hold (runs lost)");
            continue;
        }
        if (!(laengen[g - 16] > Pana_Mittel && laengen[g - 32] > Pana_Mittel &&
              laengen[g - 48] > Pana_Mittel && laengen[g - 64] > Pana_Mittel)) {
            refuse("a telegram without its last four blocks");
            continue;
        }
        const std::string mangel = pana_mangel(g);
        if (!mangel.empty()) {
            refuse(mangel);
            continue;
        }
        // Data runs lie at the odd offsets before the gap, most significant
        // bit first; CTS asserted in at most one poll of a run is a 1.
        // Offsets before the start of the sampling are skipped.
        for (int32_t o = 111; o >= 1; o -= 2) {
            if (o > g) continue;
            const int32_t k = 7 - o / 16;
            worte[k] = (worte[k] * 2) & 0xFF;
            if (cts[g - o] <= 1) worte[k] += 1;
        }
        // Whole telegrams follow each other when the gap run of the one
        // ends where the other begins; across samplings that is not known.
        Dekodier_Funde.ganz(static_cast<uint32_t>(worte[5] & 0x60) >> 5, g - vorige == kPanaRuns + 1);
        vorige = g;
        // The sampling ends in this telegram's gap.
        Dekodier_Funde.pana_folge = laengen[g + 1] < 0;
        st.Zeit.Vorzeichen = (worte[5] & 0x10) ? '-' : ' ';
        st.Code = static_cast<uint8_t>(worte[4]);
        st.Text = Pana_Symbol(st.Code) + " " + Byte2Hex(st.Code);
        Funde& f = Dekodier_Funde;
        switch (worte[5] & 0x60) {
            case 0x20:
                st.Zeit.Stunden = worte[5] & 0x0F;
                st.Zeit.Minuten = BCD2Int(static_cast<uint8_t>(worte[6]));
                st.Zeit.Sekunden = BCD2Int(static_cast<uint8_t>(worte[7]));
                // Only a deck that never sends frames shows whole seconds.
                if (!Pana_Bildtelegramm) st.Zeit.Halbbilder = 0;
                f.stunde_da = true;
                f.stunde_kanal = selected_channel;
                f.stunden = st.Zeit.Stunden;
                f.minuten = st.Zeit.Minuten;
                f.minuten_offen = false;
                f.merke('S', st.Zeit);
                break;
            case 0x60: {
                const int32_t tief = worte[5] & 0x0F;
                if (f.stunde_da && f.stunde_kanal == selected_channel) {
                    naechste_minute(f.stunden, f.minuten, tief, st.Zeit.Stunden, st.Zeit.Minuten);
                    f.stunden = st.Zeit.Stunden;
                    f.minuten = st.Zeit.Minuten;
                    f.minuten_offen = false;
                } else {
                    // No hours and minutes of this deck yet: the minutes
                    // stay open until a kind-0x20 telegram brings them.
                    f.minuten_offen = true;
                }
                st.Zeit.Sekunden = BCD2Int(static_cast<uint8_t>(worte[6]));
                st.Zeit.Halbbilder = 2 * BCD2Int(static_cast<uint8_t>(worte[7]));
                Pana_Bildtelegramm = true;
                f.merke('F', st.Zeit, tief);
                break;
            }
            default: break;
        }
        zeit_merken({static_cast<uint8_t>(worte[5]), static_cast<uint8_t>(worte[6]), static_cast<uint8_t>(worte[7])},
                    true);
        f.zeit_offen = !pana_zeit_stimmig();
        if (f.zeit_offen)
            f.offen_grund = f.minuten_offen ? "no telegram with its hours and minutes came"
                                            : "its seconds and frames did not lie in one second";
    }
}

}  // namespace kel
