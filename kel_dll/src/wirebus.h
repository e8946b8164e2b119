/* SPDX-License-Identifier: GPL-2.0-or-later */
// Wire-bus deck control: capturing Sony and Panasonic bus telegrams,
// decoding them, the status query and the exact wait, sending transport
// commands and measuring the Sony byte timing.
//
// A Sony bus brings bytes at 9600 baud on RxD (inverted) and the start of
// every byte as a CTS change. A Panasonic bus paces its bits by DSR changes
// and carries the data level on CTS. All time here is counted in polls of
// a UART register (Anfragen a second) or in Warte loop turns (Drehungen a
// millisecond); no clock is read.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "kel_dll.h"
#include "platform/platform.h"

namespace kel {

// ---- Records ---------------------------------------------------------------

// The decoded status of one deck.
struct TStatus {
    TZeit Zeit;        // tape time code
    std::string Text;  // symbol, blank(s), two hex digits of Code
    uint8_t Code;      // raw status byte of the last decoded telegram
};

constexpr int32_t kSonyHigh = 130;  // Daten and Pausen: indices 0..130
constexpr int32_t kPanaHigh = 450;  // Laengen and CTS_Zaehler: indices 0..450
constexpr int32_t kWorteHigh = 10;  // Worte: indices 0..10
constexpr int32_t kVerzHigh = 10;   // Verzoegerungen: indices 0..10

struct TSony_Tel {
    // Captured bytes, inverted back to bus values, and the empty polls
    // before each; -1 in Pausen ends a capture.
    std::array<uint8_t, kSonyHigh + 1> Daten;
    std::array<int32_t, kSonyHigh + 1> Pausen;
    TStatus Status;
};

struct TPana_Tel {
    // Run lengths in polls between DSR changes (-1 ends a sampling) and the
    // polls of each run that found CTS asserted.
    std::array<int32_t, kPanaHigh + 1> Laengen;
    std::array<int32_t, kPanaHigh + 1> CTS_Zaehler;
    // Bytes 1 to 7 of the last decoded telegram.
    std::array<int32_t, kWorteHigh + 1> Worte;
    TStatus Status;
};

extern TSony_Tel Sony_Tel;
extern TPana_Tel Pana_Tel;

// Thresholds in polls. Sony_Luecke: a wait longer than this before a Sony
// byte is a gap between telegrams; 0 means no telegram rhythm is known.
// Pana_Mittel: mean Panasonic run length; Pana_Luecke: a run at least this
// long is a gap between Panasonic telegrams.
extern int32_t Sony_Luecke;
extern int32_t Pana_Mittel;
extern int32_t Pana_Luecke;
// True once a Panasonic telegram carrying frames has been decoded.
extern bool Pana_Bildtelegramm;
// Fitted delay per landing position of the bus measurement, loop turns.
extern std::array<int32_t, kVerzHigh + 1> Verzoegerungen;

// ---- Whole telegrams ---------------------------------------------------------

// A telegram is decoded only when it came whole and has the bus's
// structure: a Sony telegram is eight bytes between two gaps, a Panasonic
// one seven blocks of 16 runs, each led by a long run, after a gap,
// and the time digits lie in their ranges. The operating system can take
// the processor from a capture for a while; runs or bytes that passed
// meanwhile are merged or lost, and a telegram read so would decode into
// a plausible but wrong status and time code.
//
// What the decoders found since the last reset_funde().
struct Funde {
    int32_t ganze = 0;          // whole telegrams decoded
    uint32_t alle_arten = 0;    // bit k: a whole telegram of kind k was decoded
                                // (Sony: byte 5 shr 4; Panasonic: (byte 5 and 0x60) shr 5)
    int32_t kette = 0;          // whole telegrams in a row, none lost or refused between them
    uint32_t kette_arten = 0;   // their kinds
    bool letzte_ganz = false;   // the last telegram end found was decoded
    int32_t verworfen = 0;      // telegrams refused
    std::string mangel;         // what was wrong with the last one refused
    // Panasonic: the last sampling ended in the gap of a whole telegram, so
    // the next one (which starts in that gap) follows on from it.
    bool pana_folge = false;
    // Panasonic: the last sampling ended in a gap, so the next one begins
    // in one.
    bool pana_nach_luecke = false;
    // A status query is reading: its samplings follow on from each other
    // (a wait or a command does other things between them).
    bool abfrage = false;
    // Panasonic: a frame telegram carries only the low four bits of the
    // minutes; the rest comes from the hours and minutes last decoded of
    // this deck in this call (a kind-0x20 telegram, or a frame telegram
    // completed so). stunde_da: there are such.
    bool stunde_da = false;
    int32_t stunde_kanal = 0, stunden = 0, minuten = 0;
    // The last frame telegram came before any hours and minutes: the
    // record's minutes are not its minutes.
    bool minuten_offen = false;
    // The time-carrying telegrams of the present row, newest last: what
    // each said of the time ('S' a telegram of the seconds, 'F' one of the
    // frames), so that a reading can tell whether the parts of its time
    // code lie in one second.
    struct Teil {
        char klasse;
        TZeit zeit;          // the record after it
        int32_t minuten_tief; // Panasonic frame telegram: its four bits of minutes
    };
    std::array<Teil, 4> verlauf{};
    int32_t verlauf_n = 0;
    void merke(char klasse, const TZeit& zeit, int32_t tief = 0) {
        if (verlauf_n == static_cast<int32_t>(verlauf.size())) {
            for (size_t k = 1; k < verlauf.size(); ++k) verlauf[k - 1] = verlauf[k];
            --verlauf_n;
        }
        verlauf[static_cast<size_t>(verlauf_n++)] = {klasse, zeit, tief};
    }
    // The record's time code is not one that the deck sent: a frame
    // telegram came before any hours and minutes (its minutes are not
    // known), or a telegram of one kind lies in another second than the
    // one of the other kind whose fields it keeps. A reading reads on.
    bool zeit_offen = false;
    // What zeit_offen says, for the message of a reading that stays so.
    std::string offen_grund;
    // Panasonic: what the last telegram of the last sampling said of the
    // time, the telegram whole or only its time part (bytes 5 to 7 with
    // their blocks, right before the gap). da: it said a time; art 0x20:
    // felder is its whole second, 0x60: the time it carries, in fields.
    struct Pana_Zeit {
        bool da = false;
        bool ganz = false;
        int32_t art = 0;
        int64_t felder = 0;
    } pana_zeit;
    // A reading is as new as the bus: the last telegram was whole, and it
    // ends a row of at least two whole telegrams, with nothing lost or
    // refused between them, that holds every kind that came whole in the
    // call; so no part of the time code stays from before a telegram that
    // did not come whole.
    bool genug() const {
        return letzte_ganz && kette >= 2 && (alle_arten & ~kette_arten) == 0 && !zeit_offen;
    }
    // A whole telegram of kind art; in_reihe: it follows the last whole
    // one with nothing between them.
    void ganz(uint32_t art, bool in_reihe) {
        if (!in_reihe) {
            kette = 0;
            kette_arten = 0;
            verlauf_n = 0;
        }
        ++ganze;
        ++kette;
        letzte_ganz = true;
        kette_arten |= 1u << art;
        alle_arten |= 1u << art;
    }
};
extern Funde Dekodier_Funde;
void reset_funde();

// Bytes of the Sony telegram in progress that came before the present
// capture (-1: not known, the capture does not follow on from the one
// before), and the same count at the end of the last capture.
extern int32_t Sony_Vortrag;
extern int32_t Sony_Rest;
// True while the next capture follows on from the last one without a
// byte lost between them; every operation that reads the bus otherwise
// (make detection, the measurement's probe) clears it.
extern bool Sony_Folge;
// The index of the last byte of the last capture (before its end mark).
int32_t Sony_Ende();
// The index of the last run of the last Panasonic sampling (before its
// end mark).
int32_t Pana_Ende();
// Counts Sony_Rest from the last capture, after Sony_Luecke changed.
void Sony_Rest_zaehlen();

// ---- Reception and make detection -----------------------------------------

// Line status bit 0: a received byte waits.
bool Daten_bereit();
// Captures up to maxBytes Sony bytes with the empty polls before each into
// Sony_Tel; ends early at the first wait that reaches maxPolls. Returns the
// number of bytes stored (at least 1).
int32_t Erfasse_Bytes(int32_t maxBytes, int32_t maxPolls);
// 9600 baud, then measures and returns Sony_Luecke from a 50-byte capture.
// When the capture ended because the bus went quiet, its last wait (the
// one that ran out, above Anfragen polls) is left out of the means: it is
// no gap between telegrams. Taken in, it would raise the threshold to
// about half a second, every later capture on the quiet bus would wait
// that long, and a Warte_exact would take about 5 minutes.
int32_t Sony_Takt();
// Erfasse_Bytes(20, Sony_Luecke): returns in the next gap between telegrams.
int32_t Sony_Lesen();
// "Sony", "Panasonic" or empty, from Anfragen div 20 modem-status reads.
std::string Erkenne_Hersteller();
// The channel and the make of the last detection ("" for none).
extern int32_t Erkannt_Kanal;
extern std::string Erkannt_Hersteller;
// Samples Panasonic runs into Pana_Tel until maxRuns runs or a run longer
// than maxRun polls.
void Erfasse_Pegel(int32_t maxRuns, int32_t maxRun);
// Measures Pana_Mittel and Pana_Luecke from a 340-run sampling.
void Pana_Takt();
// Erfasse_Pegel(340, Pana_Luecke): returns inside the next gap.
void Pana_Lesen();

// ---- Decoding --------------------------------------------------------------

inline int32_t BCD2Int(uint8_t b) { return (b & 0x0F) + 10 * (b >> 4); }
// Two-character status symbols; two blanks for a status not in the table.
std::string Sony_Symbol(uint8_t code);
std::string Pana_Symbol(uint8_t code);
// Update the status records from the last capture; the last whole telegram
// wins, fields it does not carry keep their values.
void Sony_Dekodieren();
void Pana_Dekodieren();

// ---- Status query and exact wait ------------------------------------------

// Captures of the status query beyond its usual ones, when those did not
// bring every kind of whole telegram it needs.
constexpr int32_t kNachlesen = 12;

void update_zaehler(int32_t Kanal, TZeit& Zeit, std::string& Hersteller, std::string& Statustext,
                    bool& Laeuft);
// Splits a target field count at whole seconds of R fields: s is the
// largest multiple of R not above Ziel, r = Ziel - s + 1 (1 to R).
void split_target(int32_t Ziel, int32_t R, int64_t& s, int32_t& r);
void warte_exact(int32_t Kanal, int32_t Ziel);
// A Panasonic deck's counter has four bits of hours: -15:59:59 to 15:59:59.
constexpr int32_t kPanaStunden = 16;
// Whether a Panasonic deck can show a time of `fields` at `rate` fields a
// second.
bool pana_zeigbar(int64_t fields, int32_t rate);
void Warte_exact_Sony(int32_t s, int32_t r);
void Warte_exact_Pana(int32_t s, int32_t r);

// ---- Commands --------------------------------------------------------------

// One row of the command table. Awaited Sony values are whole status
// bytes, Panasonic ones the low four bits.
struct Draht_Befehl {
    int32_t Nummer;
    uint8_t Sony_Byte;
    int32_t Sony_Erwartet;
    int32_t Sony_Budget;
    uint8_t Pana_Byte;
    int32_t Pana_Erwartet;
    int32_t Pana_Budget;
};
// The row of a command number, nullptr when the number is not a command.
const Draht_Befehl* finde_befehl(int32_t nummer);

// Command 3 toggles between a state and its pause: awaited status and
// budget from the status decoded just before.
struct Umschaltung {
    int32_t Vorher;
    int32_t Erwartet;
    int32_t Budget;
};
Umschaltung sony_umschaltung(uint8_t code);
Umschaltung pana_umschaltung(uint8_t code);

struct Zerlegung {
    int32_t p;  // bit position of the lowest 1 bit
    uint8_t u;  // the UART data byte that puts the rest of the byte on the bus
};
Zerlegung Zerlege_Befehlsbyte(uint8_t b);
// Loop turns from a slot's start edge to the transmit start that puts the
// UART's start bit on bit position p.
int32_t Bitverzoegerung(int32_t p);
int32_t Sony_Sende(uint8_t b0, uint8_t b1, int32_t erwartet, int32_t budget);
void Warte_DSR();
void Setze_Bit(uint8_t v);
int32_t Pana_Sende(uint8_t c, int32_t erwartet, int32_t budget);
int32_t sende_draht_befehl(int32_t Kanal, int32_t Befehlsnummer);

// ---- Bus measurement -------------------------------------------------------

// Sends 0x55 d loop turns after the start edge of a telegram's byte 0 and
// returns the byte the bus carried in that slot.
uint8_t UART_Probe(int32_t d);
// Performance-counter readings of a probe: just after the test byte was
// written and just after the byte the bus carried was received. The
// receiver takes that byte from the slot's start edge on, so an
// undisturbed probe at one delay always shows about the same span; an
// edge seen late or a write made late (the operating system took the
// processor meanwhile) shortens it, a received byte read late lengthens
// it.
struct Probe_Zeiten {
    int64_t gesendet = 0, empfangen = 0;
    int64_t spanne() const { return empfangen - gesendet; }
};

// The same probe without the capture before it: the caller is in a gap.
// zeiten, when given, receives the counter readings; without it the
// probe reads no counter.
uint8_t probe_nach_luecke(int32_t d, Probe_Zeiten* zeiten = nullptr);
void UART_Messung(int32_t K);
// Least-squares line over Y[a..b] (x the index), written to Y[0..n]
// rounded half to even; the line 1 + x when there are fewer than two
// points. H is Y's last index.
void Ausgleichsgerade(int32_t* Y, int32_t H, int32_t a, int32_t b, int32_t n);
int32_t uart_messroutine(int32_t Bitstellen);

// ---- Finer bus measurement -------------------------------------------------

constexpr int32_t kFeinProbenMin = 16;
constexpr int32_t kFeinProbenMax = 10000;
// The last successful finer measurement (zeros before the first).
extern TFeinmessung Letzte_Feinmessung;
// A probe whose span (Probe_Zeiten) differs from its group's median by
// more than this many microseconds was disturbed: more than an edge seen
// or a byte read a few polls late and the receiver's sampling phase can
// move it.
constexpr int64_t kStoerMarge_us = 20;
// Probes of the last finer measurement made again or left out because
// they were disturbed.
extern int32_t Letzte_Stoerungen;
// Holds divisor 13 for `halten` loop turns, then 12 again: the baud
// clock's bit phase moves by halten / (13 bits) of a bit.
void Verschiebe_Taktphase(int32_t halten);
// One probe: its delay in loop turns and the bit position it landed on.
struct Feinprobe {
    int32_t d;
    int32_t c;
};
struct Feinergebnis {
    int32_t n;                 // probes in the fit
    double versatz;            // offset in turns: delay for position c = c * bit - versatz
    double streuung;           // its estimated standard error, turns
    double bit_frei;           // the bit length of a line with free slope (0: none)
    double bit_frei_streuung;  // its standard error
};
// Fits the offset with the slope fixed at bit turns a position, and a
// free line as a check.
Feinergebnis Passe_Versatz(const std::vector<Feinprobe>& proben, double bit);
int32_t uart_feinmessung(int32_t Proben);

// ---- Bounded waits ---------------------------------------------------------

// Polls of one wait for a line change before the deck counts as gone
// quiet: about a second (Anfragen), at least 1.
int64_t poll_limit();

// Reads address until one of the mask bits shows, at most limit times;
// false when none did. One register read per poll and nothing else.
inline bool wait_for_bit(uint16_t address, uint8_t mask, int64_t limit) {
    for (int64_t k = 0; k < limit; ++k)
        if (PortIn(address) & mask) return true;
    return false;
}

// Fails with a port error naming the selected channel and what did not
// come, e.g. "no CTS change (start of a byte slot)".
[[noreturn]] void deck_went_quiet(const std::string& awaited, int64_t polls);

// Interrupts off for the lifetime of the object, on again however the
// scope is left.
class InterruptsOff {
public:
    InterruptsOff();
    ~InterruptsOff();
    InterruptsOff(const InterruptsOff&) = delete;
    InterruptsOff& operator=(const InterruptsOff&) = delete;
};

}  // namespace kel
