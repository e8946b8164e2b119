// SPDX-License-Identifier: GPL-2.0-or-later
// Telegram decoding: turns the last Sony capture or Panasonic sampling into
// the deck's status record (time code, status byte, status text).
//
// The records are not per deck and nothing clears them: a field that no
// telegram of a capture carries keeps its value, so a full time code builds
// up over telegrams of different kinds.
#include <string>

#include "errors.h"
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
    }
}

namespace {

constexpr int32_t kPanaRuns = 112;  // 7 blocks of 16 runs before the gap

// What is wrong with the Panasonic telegram whose gap run is g, or empty
// when the runs sampled of it have the bus's layout. Its blocks 4 to 7,
// which carry what is decoded, lie in the sampling (g is 64 or more);
// runs before the sampling began are not known, and run 0 is cut at its
// start.
std::string pana_runs_mangel(int32_t g) {
    const auto& laengen = Pana_Tel.Laengen;
    if (g - kPanaRuns > 1 && laengen[g - kPanaRuns - 1] < Pana_Luecke)
        return "a telegram without a gap before it";
    for (int32_t o = g < kPanaRuns ? g : kPanaRuns; o >= 1; --o) {
        const int32_t len = laengen[g - o];
        if (o % 16 == 0) {
            if (len <= Pana_Mittel) return "a block without its long run (runs lost)";
        } else if (len >= Pana_Luecke) {
            return "a gap inside a block";
        } else if (o % 2 == 1 && len < 2 && g - o > 0) {
            // CTS is counted in every poll of a data run: a run of one poll
            // cannot tell its bit.
            return "a data run of " + std::to_string(len) + " polls";
        }
    }
    return "";
}

std::string pana_mangel(int32_t g) {
    std::string m = pana_runs_mangel(g);
    if (!m.empty()) return m;
    // The bytes 5 to 7 as the decoder builds them.
    int32_t w[8] = {};
    for (int32_t o = 47; o >= 1; o -= 2) {
        const int32_t k = 7 - o / 16;
        w[k] = (w[k] * 2) & 0xFF;
        if (Pana_Tel.CTS_Zaehler[g - o] <= 1) w[k] += 1;
    }
    const auto b6 = static_cast<uint8_t>(w[6]), b7 = static_cast<uint8_t>(w[7]);
    switch (w[5] & 0x60) {
        case 0x20:
            if (!bcd_bis(b6, 59) || !bcd_bis(b7, 59)) return "minutes or seconds out of range";
            break;
        case 0x60:
            if (!bcd_bis(b6, 59) || !bcd_bis(b7, 29)) return "seconds or frames out of range";
            break;
        default: break;
    }
    return "";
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
    for (int32_t g = 64;; ++g) {
        if (g > kPanaHigh)
            range_error("Panasonic sampling without an end mark: index " + std::to_string(g) +
                        " beyond " + std::to_string(kPanaHigh));
        if (laengen[g] < 0) break;
        // A telegram ends in a gap run, and its seven blocks each begin
        // with a long run, 16 runs apart.
        if (laengen[g] < Pana_Luecke) continue;
        if (in_luecke && g < kPanaRuns + 1) {
            verwerfen("a telegram of fewer runs than its blocks hold (runs lost)");
            continue;
        }
        if (!(laengen[g - 16] > Pana_Mittel && laengen[g - 32] > Pana_Mittel &&
              laengen[g - 48] > Pana_Mittel && laengen[g - 64] > Pana_Mittel)) {
            verwerfen("a telegram without its last four blocks");
            continue;
        }
        const std::string mangel = pana_mangel(g);
        if (!mangel.empty()) {
            verwerfen(mangel);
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
        switch (worte[5] & 0x60) {
            case 0x20:
                st.Zeit.Stunden = worte[5] & 0x0F;
                st.Zeit.Minuten = BCD2Int(static_cast<uint8_t>(worte[6]));
                st.Zeit.Sekunden = BCD2Int(static_cast<uint8_t>(worte[7]));
                // Only a deck that never sends frames shows whole seconds.
                if (!Pana_Bildtelegramm) st.Zeit.Halbbilder = 0;
                break;
            case 0x60:
                st.Zeit.Minuten = worte[5] & 0x0F;
                st.Zeit.Sekunden = BCD2Int(static_cast<uint8_t>(worte[6]));
                st.Zeit.Halbbilder = 2 * BCD2Int(static_cast<uint8_t>(worte[7]));
                Pana_Bildtelegramm = true;
                break;
            default: break;
        }
    }
}

}  // namespace kel
