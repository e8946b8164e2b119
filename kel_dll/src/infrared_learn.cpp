// SPDX-License-Identifier: GPL-2.0-or-later
// Infrared learning: one captured handset signal becomes an IR command
// array. The cleaning estimates the signal's base unit, snaps the lengths
// to it, finds how often the handset repeated its frame and keeps one
// repetition with its closing gap. Learning mode 2 quantises to a unit
// taken from the shortest pulse-and-pause pairs; mode 1 takes the
// receiver's pulse stretch off and finds repetitions by gaps far longer
// than any pulse.
#include <algorithm>
#include <string>
#include <vector>

#include "errors.h"
#include "infrared.h"
#include "kel_dll.h"
#include "port.h"
#include "settings.h"
#include "timing.h"

namespace kel {

int32_t IR_Einheit = 0, IR_Wiederholungen = 0, IR_Lange = 0, IR_Teilung = 0;
int32_t Puls_Min = 0, Puls_Max = 0, Pausen_Min = 0, Pausen_Max = 0;

namespace {

constexpr int kMaxGaps = 20;
const char* const kNichtSauber = "Befehl nicht sauber";
const char* const kVerworfen = " *bereinigter Befehl verworfen* ";

using Laengen = std::vector<int64_t>;

// Range-checked write of a command array slot.
void put(int32_t* befehl, int64_t i, int64_t value) {
    if (i < 0 || i >= kIrSlots) range_error("IR command slot " + std::to_string(i) + " outside 0 to 800");
    befehl[i] = to_i32(value, "IR length");
}

// A buffer slot for reading; slots past the end of the buffer read as 0.
int64_t mp_or_zero(int64_t i) { return i < kMesspufferSize ? mp(i) : 0; }

// Copies buffer slots 1..800 into the array and clears slots 799 and 800.
void copy_raw(int32_t* befehl) {
    for (int i = 1; i < kIrSlots; ++i) put(befehl, i, mp(i));
    put(befehl, kIrSlots - 2, 0);
    put(befehl, kIrSlots - 1, 0);
}

// Buffer slots from..to, stopping at the first 0.
Laengen laengen(int64_t from, int64_t to) {
    Laengen l;
    for (int64_t k = from; k <= to && k < kMesspufferSize && mp(k) != 0; ++k) l.push_back(mp(k));
    return l;
}

// The mean of the short lengths among every second one from index first,
// as the code text takes it: those below one and a half times their
// minimum; 1 when there are none.
int64_t kurz_mittel(const Laengen& l, size_t first) {
    if (first >= l.size()) return 1;
    int64_t m = l[first];
    for (size_t i = first; i < l.size(); i += 2) m = std::min(m, l[i]);
    int64_t sum = 0, count = 0;
    for (size_t i = first; i < l.size(); i += 2)
        if (l[i] < (3 * m) / 2) {
            sum += l[i];
            ++count;
        }
    return count == 0 ? 1 : sum / count;
}

// The capture's first repetition: its first frame, which ends before the
// first length of 18 frame units or more (the frame unit being the mean
// of the short pulses and short pauses, as for the code text), and that
// length as the gap that closes it. Without such a length it is the
// whole capture, with no gap.
struct Wiederholung {
    Laengen laengen;
    bool mit_luecke;
};
Wiederholung erste_wiederholung(const Laengen& capture) {
    const int64_t u = std::max<int64_t>(1, (kurz_mittel(capture, 0) + kurz_mittel(capture, 1)) / 2);
    size_t n = 0;
    while (n < capture.size() && capture[n] / u < 18) ++n;
    const bool luecke = n < capture.size();
    if (luecke) ++n;
    return {Laengen(capture.begin(), capture.begin() + static_cast<std::ptrdiff_t>(n)), luecke};
}

// The captured lengths with the receiver's stretch taken off as mode 1's
// pulse correction does: every pulse Impulskorrektur shorter, the pause
// behind it as much longer. A receiver lengthens pulses and shortens
// pauses; snapping a received pulse back toward the unit undoes that and
// is right, pushing it further out is not, and only a comparison with the
// lengths the handset sent tells the two apart.
Laengen ohne_dehnung(Laengen l) {
    const int64_t k = Werte.Impulskorrektur;
    for (size_t i = 0; i < l.size(); i += 2) {
        l[i] -= k;
        if (i + 1 < l.size()) l[i + 1] += k;
    }
    return l;
}

// Whether a cleaned command still is the captured signal (the capture
// given without the receiver's stretch). It must have the lengths of the
// capture's first repetition, one for one; each may lie at most a quarter
// of the base unit from the captured one, the closing gap a quarter of its
// own length.
//
// Why a quarter of the unit: a receiver measures the lengths of a frame
// in units of its protocol (a bi-phase decoder cuts a long pulse into half
// bits) and takes a length for the right one within about a quarter to a
// third of a unit, or 100 microseconds. Snapping to a unit that fits the
// signal stays well inside that (the clean keys of the handset corpus by
// at most 0.22 units); a unit that does not fit (pulses and pauses of
// different halves, lengths on no common grid) moves some length further,
// and the decoder takes it for another mark. A bound of a quarter of each
// length would let a long pulse drift into the next half bit. The gap
// only has to end the frame.
bool gibt_wieder(const Laengen& bereinigt, const Laengen& capture) {
    const Wiederholung soll = erste_wiederholung(capture);
    if (bereinigt.size() != soll.laengen.size()) return false;
    for (size_t i = 0; i < soll.laengen.size(); ++i) {
        const int64_t s = soll.laengen[i];
        const int64_t d = bereinigt[i] > s ? bereinigt[i] - s : s - bereinigt[i];
        const bool luecke = soll.mit_luecke && i + 1 == soll.laengen.size();
        if (4 * d > (luecke ? s : int64_t{IR_Einheit})) return false;
    }
    return true;
}

// Refuses a cleaned command that does not reproduce the capture: the
// finding makes the call return the raw lengths with the hint.
void verwerfen() { IR_Meldung = kVerworfen + IR_Meldung; }

// Base unit from the pulse-and-pause pairs near the shortest one; returns
// the number of such short pairs.
int32_t lerne_einheit() {
    int64_t min_sum = mp(1) + mp(2);
    for (int64_t i = 1; mp(i) != 0 && mp(i + 1) != 0; i += 2) min_sum = std::min(min_sum, mp(i) + mp(i + 1));
    const int64_t limit = ir_runden(static_cast<double>(min_sum) * 1.25);
    int64_t sum = 0;
    int32_t count = 0;
    for (int64_t i = 1; mp(i) != 0 && mp(i + 1) != 0; i += 2) {
        const int64_t s = mp(i) + mp(i + 1);
        if (s < limit) {
            sum += s;
            ++count;
        }
    }
    IR_Einheit = 500;
    if (count > 0) IR_Einheit = to_i32(ir_runden(static_cast<double>(sum) / count / 2), "IR unit");
    return count;
}

// The end of the learning call shared by both modes.
int32_t abschluss(int32_t* befehl, std::string& meldung) {
    put(befehl, kIrSlots - 2, 0);
    put(befehl, kIrSlots - 1, 0);
    meldung = IR_Meldung;
    if (befehl[0] < 1) befehl[0] = 1;
    return meldung.empty() ? 1 : 0;
}

int32_t modus_2(int32_t* befehl, std::string& code, std::string& meldung, std::string& hinweis,
                bool mit_optimierung, int32_t kurze_paare) {
    if (kurze_paare < 3) IR_Meldung += "unruhiger Verlauf";
    copy_raw(befehl);
    const Laengen capture = ohne_dehnung(laengen(1, kMesspufferSize - 1));

    // Snap every length to whole units. A length of half a unit or less
    // becomes 0, and every later scan stops there.
    const int64_t e = IR_Einheit;
    if (e < 1) range_error("IR unit " + std::to_string(e) + " below 1");
    for (int64_t k = 1; mp(k) != 0; ++k) mp(k) = ir_runden(static_cast<double>(mp(k)) / e) * e;

    // Long entries (gaps) and the slot of the first one.
    IR_Lange = 0;
    IR_Teilung = 0;
    for (int64_t k = 1; mp(k) != 0; ++k) {
        if (IR_Lange == 0) ++IR_Teilung;
        if (mp(k) > 8 * e) ++IR_Lange;
    }
    IR_Wiederholungen = IR_Lange + 1;

    // The cleaned command is the first IR_Teilung lengths. A long leader
    // taken for the gap, a length snapped to 0 or to a unit far off it
    // make it another signal: then the raw capture is returned.
    if (IR_Meldung.empty() && mit_optimierung && !gibt_wieder(laengen(1, IR_Teilung), capture)) verwerfen();
    if (IR_Meldung.empty() && mit_optimierung) {
        put(befehl, 0, IR_Wiederholungen);
        for (int64_t i = 1; i <= IR_Teilung; ++i) put(befehl, i, mp(i));
        for (int64_t i = int64_t{IR_Teilung} + 1; i <= int64_t{IR_Teilung} + 3; ++i) put(befehl, i, 0);
        code = IR_Code_Text(befehl);
    } else {
        int32_t last = 0;
        code = Bytes2Hex(IR_Bitmuster(1, last));
        hinweis = kNichtSauber;
    }
    return abschluss(befehl, meldung);
}

int32_t modus_1(int32_t* befehl, std::string& code, std::string& meldung, std::string& hinweis,
                bool mit_optimierung) {
    if (IR_Meldung.empty()) IR_Pulskorrektur();
    IR_Min_Max();
    copy_raw(befehl);
    const Laengen capture = laengen(1, kMesspufferSize - 1);
    IR_Wiederholungen = 0;
    IR_Lange = 0;
    if (IR_Meldung.empty() && mit_optimierung) IR_Wiederholung();

    code = Bytes2Hex(IR_Bitmuster(1, IR_Teilung));

    // The cleaned command is the first frame and its gap, merged over the
    // repetitions. Repetitions that are not copies of one another (the two
    // halves of a split frame) mix into another signal: then the
    // pulse-corrected capture is returned.
    if (IR_Meldung.empty() && mit_optimierung &&
        !gibt_wieder(laengen(1, int64_t{IR_Teilung} + 1), capture))
        verwerfen();

    if (IR_Meldung.empty() && mit_optimierung) {
        put(befehl, 0, IR_Wiederholungen);
        for (int64_t i = 1; i <= int64_t{IR_Teilung} + 1; ++i) put(befehl, i, mp(i));
        put(befehl, int64_t{IR_Teilung} + 2, 0);
        put(befehl, int64_t{IR_Teilung} + 3, 0);
    } else {
        hinweis = kNichtSauber;
    }
    return abschluss(befehl, meldung);
}

}  // namespace

void IR_Pulskorrektur() {
    const int64_t k = Werte.Impulskorrektur;
    bool fault = false;
    for (int64_t i = 1;; i += 2) {
        if (mp(i) != 0 && mp(i) > k) mp(i) -= k;
        if (mp(i) <= k) fault = true;
        if (mp(i + 1) != 0) mp(i + 1) += k;
        if (mp(i + 2) == 0 || mp(i + 1) == 0) break;
    }
    if (fault) IR_Meldung = "Impuls zu kurz " + IR_Meldung;
}

void IR_Min_Max() {
    Puls_Min = Puls_Max = to_i32(mp(1), "pulse length");
    for (int64_t i = 3; mp(i) != 0; i += 2) {
        const int32_t v = to_i32(mp(i), "pulse length");
        Puls_Min = Min(Puls_Min, v);
        Puls_Max = Max(Puls_Max, v);
    }
    Pausen_Min = Pausen_Max = to_i32(mp(2), "pause length");
    for (int64_t i = 4; mp(i) != 0; i += 2) {
        const int32_t v = to_i32(mp(i), "pause length");
        Pausen_Min = Min(Pausen_Min, v);
        Pausen_Max = Max(Pausen_Max, v);
    }
}

void IR_Wiederholung() {
    const int64_t limit = 3 * (int64_t{Puls_Max} + Pausen_Min);
    int32_t gap[kMaxGaps + 1] = {};
    int64_t p = 0;
    bool misplaced = false;
    for (int32_t i = 1; i <= IR_Anzahl; ++i) {
        if (mp(i) <= limit) continue;
        if (IR_Lange >= kMaxGaps) range_error("more than 20 gaps in the IR signal");
        ++IR_Lange;
        gap[IR_Lange] = i;
        if (IR_Lange == 1) p = i;
        if (i != IR_Lange * p) misplaced = true;
    }
    IR_Wiederholungen = IR_Lange + 1;
    if (int64_t{IR_Anzahl} + 1 != IR_Wiederholungen * p) {
        --IR_Wiederholungen;
        IR_Meldung = "*Wiederhlg teilweise*" + IR_Meldung;
    }
    if (misplaced) IR_Meldung = " * Aufsetzpunkt falsch*" + IR_Meldung;

    // The first repetition keeps, slot by slot, the longest value of all
    // complete repetitions.
    for (int32_t r = 1; r <= IR_Wiederholungen - 1; ++r)
        for (int64_t j = 1; j <= p; ++j)
            mp(j) = Max(to_i32(mp(j), "IR length"), to_i32(mp_or_zero(gap[r] + j), "IR length"));
    if (IR_Lange >= 1) Mittel_Anzahl = static_cast<int32_t>(p - 1);
}

int32_t ir_auswerten(int32_t* befehl, std::string& code, std::string& meldung, std::string& hinweis,
                     bool mit_optimierung) {
    Mittel_Anzahl = IR_Anzahl;
    const int32_t kurze_paare = lerne_einheit();
    switch (Werte.Lernmodus) {
        case 2: return modus_2(befehl, code, meldung, hinweis, mit_optimierung, kurze_paare);
        case 1: return modus_1(befehl, code, meldung, hinweis, mit_optimierung);
        default: return 0;
    }
}

int32_t ir_lernen(int32_t* befehl, std::string& code, std::string& meldung, std::string& hinweis,
                  bool mit_optimierung, const std::string& dateiname) {
    setup_9600();
    waehle_kanal(3);
    IR_Wav_Name = dateiname;
    put(befehl, 0, 1);
    code.clear();
    meldung.clear();
    hinweis.clear();
    IR_Meldung.clear();
    IR_Aufnahme();
    return ir_auswerten(befehl, code, meldung, hinweis, mit_optimierung);
}

}  // namespace kel

using namespace kel;

extern "C" {

KEL_API int32_t KEL_IR_Lernen(int32_t* IR_Befehl, char* Code, int32_t Code_size, char* Meldung,
                              int32_t Meldung_size, char* Hinweis, int32_t Hinweis_size,
                              uint8_t mit_Optimierung, const char* Dateiname) {
    return guard_exclusive(0, [&] {
        require(IR_Befehl, "IR_Befehl");
        check_buffer(Code, Code_size, "Code");
        check_buffer(Meldung, Meldung_size, "Meldung");
        check_buffer(Hinweis, Hinweis_size, "Hinweis");
        const std::string name = take_text(Dateiname, "Dateiname");
        put_text("", Code, Code_size);
        put_text("", Meldung, Meldung_size);
        put_text("", Hinweis, Hinweis_size);
        std::string code, meldung, hinweis;
        const int32_t result = ir_lernen(IR_Befehl, code, meldung, hinweis, mit_Optimierung != 0, name);
        put_text(code, Code, Code_size);
        put_text(meldung, Meldung, Meldung_size);
        put_text(hinweis, Hinweis, Hinweis_size);
        return result;
    });
}

KEL_API int32_t KEL_IR_Lernen_pur(int32_t* IR_Befehl) {
    return guard_exclusive(0, [&] {
        std::string code, meldung, hinweis;
        return ir_lernen(require(IR_Befehl, "IR_Befehl"), code, meldung, hinweis, false, "");
    });
}

KEL_API int32_t KEL_IR_Lernen_pfiffig(int32_t* IR_Befehl) {
    return guard_exclusive(0, [&] {
        std::string code, meldung, hinweis;
        return ir_lernen(require(IR_Befehl, "IR_Befehl"), code, meldung, hinweis, true, "");
    });
}

}  // extern "C"
