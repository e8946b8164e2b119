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

void Pana_Dekodieren() {
    const auto& laengen = Pana_Tel.Laengen;
    const auto& cts = Pana_Tel.CTS_Zaehler;
    auto& worte = Pana_Tel.Worte;
    TStatus& st = Pana_Tel.Status;
    Nullsetzen(worte.data(), kWorteHigh, kWorteHigh);
    for (int32_t g = 64;; ++g) {
        if (g > kPanaHigh)
            range_error("Panasonic sampling without an end mark: index " + std::to_string(g) +
                        " beyond " + std::to_string(kPanaHigh));
        if (laengen[g] < 0) break;
        // A telegram ends in a gap run, and its seven blocks each begin
        // with a long run, 16 runs apart.
        if (laengen[g] < Pana_Luecke) continue;
        if (!(laengen[g - 16] > Pana_Mittel && laengen[g - 32] > Pana_Mittel &&
              laengen[g - 48] > Pana_Mittel && laengen[g - 64] > Pana_Mittel))
            continue;
        // Data runs lie at the odd offsets before the gap, most significant
        // bit first; CTS asserted in at most one poll of a run is a 1.
        // Offsets before the start of the sampling are skipped.
        for (int32_t o = 111; o >= 1; o -= 2) {
            if (o > g) continue;
            const int32_t k = 7 - o / 16;
            worte[k] = (worte[k] * 2) & 0xFF;
            if (cts[g - o] <= 1) worte[k] += 1;
        }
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
