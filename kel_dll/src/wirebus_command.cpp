// SPDX-License-Identifier: GPL-2.0-or-later
// Sending transport commands. The deck owns the bus and sends its
// telegrams; the library puts its command into them and repeats it, reading
// the deck's status after each telegram, until the status shows the awaited
// state or the budget of repetitions is used up.
//
// Sony: two bytes through the UART's transmitter into the first two byte
// slots of a telegram, each timed from the start edge of its slot.
// Panasonic: the UART's break bit keys the bus in step with the DSR changes
// that pace it, one bit per two changes.
//
// Every wait for a line change gives up after about a second of polls: a
// deck that goes quiet mid-command fails the call with a port error naming
// the channel, instead of holding the caller.
#include <string>

#include "errors.h"
#include "platform/platform.h"
#include "port.h"
#include "settings.h"
#include "timing.h"
#include "wirebus.h"

namespace kel {

namespace {

// Budgets, awaited values and bytes of each command number. Command 3 has
// its awaited value and budget from the present status instead.
constexpr Draht_Befehl kBefehle[] = {
    {1, 0x34, 6, 90, 0x0A, 8, 90},    {2, 0x30, 2, 90, 0x00, 0, 90},
    {3, 0x32, 0, 90, 0x06, 0, 90},    {4, 0x36, 131, 90, 0x02, 2, 90},
    {5, 0x38, 3, 90, 0x03, 3, 90},    {6, 0x3A, 4, 90, 0x08, 10, 90},
    {7, 0x60, 119, 90, 0x0D, 0, 4},   {8, 0x62, 103, 90, 0x0C, 0, 4},
    {9, 0x8C, 0, 6, 0x33, 0, 6},      {12, 0x5E, 0, 4, 0x3D, 0, 8},
    {13, 0x52, 134, 90, 0x0A, 8, 90}, {14, 0x50, 150, 90, 0x0B, 8, 90},
};

constexpr Umschaltung kSonyUmschaltung[] = {{4, 20, 90}, {6, 7, 90}, {7, 6, 90}, {20, 4, 90}};
constexpr Umschaltung kPanaUmschaltung[] = {{8, 9, 90}, {9, 8, 90}, {10, 11, 90}, {11, 10, 90}};
// Any other present status: awaited 0, budget 10.
constexpr Umschaltung kSonstige = {-1, 0, 10};

constexpr uint8_t kSonyAdresse = 0x18;  // first byte of every Sony command
// Above these counts the command took too long: -3 (Sony), -13 (Panasonic).
constexpr int32_t kSonyGrenze = 88;
constexpr int32_t kPanaGrenze = 87;
constexpr uint8_t kLcr8N1 = 3;

template <size_t N>
Umschaltung umschaltung(const Umschaltung (&table)[N], int32_t present) {
    for (const Umschaltung& u : table)
        if (u.Vorher == present) return u;
    return kSonstige;
}

// Waits for the start edge of a Sony byte slot.
void warte_auf_byteanfang() {
    const int64_t limit = poll_limit();
    if (!wait_for_bit(Port_MSR, uart::MSR_DCTS, limit))
        deck_went_quiet("no CTS change (start of a byte slot)", limit);
}

}  // namespace

// ---- Shared by the senders and the measurement ----

int64_t poll_limit() {
    const int64_t a = Werte.Anfragen;
    return a < 1 ? 1 : a;
}

void deck_went_quiet(const std::string& awaited, int64_t polls) {
    throw KelError(kPort, "channel " + std::to_string(selected_channel) + ": the deck went quiet: " +
                              awaited + " within " + std::to_string(polls) + (polls == 1 ? " poll" : " polls"));
}

InterruptsOff::InterruptsOff() { Interrupts_aus(); }

InterruptsOff::~InterruptsOff() {
    try {
        Interrupts_ein();
    } catch (...) {
        // Nothing is left to do about a platform that cannot switch them
        // back; the error that ended the section is the one to report.
    }
}

// ---- Tables ----

const Draht_Befehl* finde_befehl(int32_t nummer) {
    for (const Draht_Befehl& b : kBefehle)
        if (b.Nummer == nummer) return &b;
    return nullptr;
}

Umschaltung sony_umschaltung(uint8_t code) { return umschaltung(kSonyUmschaltung, code); }
Umschaltung pana_umschaltung(uint8_t code) { return umschaltung(kPanaUmschaltung, code & 0x0F); }

// ---- Sony ----

Zerlegung Zerlege_Befehlsbyte(uint8_t b) {
    if (b == 0) range_error("command byte 0 has no 1 bit to start on");
    // The UART's start bit stands for the lowest 1 bit; its data bits carry
    // the bits above it, inverted, with idle line (1s) above the byte.
    int32_t p = 0;
    while (((b >> p) & 1) == 0) ++p;
    return {p, static_cast<uint8_t>(~(b >> (p + 1)))};
}

int32_t Bitverzoegerung(int32_t p) {
    const int64_t b1 = Werte.Bitversatz_1, b2 = Werte.Bitversatz_2;
    return to_i32(b1 + (p - 1) * (b2 - b1), "byte delay in loop turns");
}

int32_t Sony_Sende(uint8_t b0, uint8_t b1, int32_t erwartet, int32_t budget) {
    // The record's status counts only when a telegram of this call brought
    // it: one left by an earlier reading says nothing of the deck now.
    const bool gelesen = Dekodier_Funde.ganze > 0;
    if ((gelesen && Sony_Tel.Status.Code == erwartet) || Sony_Luecke == 0 || b0 == 0 || b1 == 0) return 0;
    const Zerlegung z0 = Zerlege_Befehlsbyte(b0);
    const int32_t t0 = Bitverzoegerung(z0.p);
    // From the transmit start of byte 0 to 0.93 ms after its slot began,
    // shortly before the start edge of byte 1.
    const int32_t rest = to_i32(int64_t{Werte.Drehungen} * 930 / 1000 - t0, "loop turns to byte 1");
    const Zerlegung z1 = Zerlege_Befehlsbyte(b1);
    const int32_t t1 = Bitverzoegerung(z1.p);

    Sony_Lesen();
    int32_t n = 0;
    for (;;) {
        (void)PortIn(Port_MSR);  // clears the change bits
        {
            InterruptsOff off;
            warte_auf_byteanfang();
            warte(t0);
            PortOut(Port_Daten, z0.u);
            warte(rest);
            (void)PortIn(Port_MSR);
            warte_auf_byteanfang();
            warte(t1);
            PortOut(Port_Daten, z1.u);
        }
        // Byte 0 still waits in the receive buffer: Daten[1] is byte 0 and
        // Daten[5] the status byte of this telegram.
        Sony_Lesen();
        ++n;
        if (Sony_Tel.Daten[5] == erwartet || n >= budget) break;
    }
    return n;
}

// ---- Panasonic ----

void Warte_DSR() {
    const int64_t limit = poll_limit();
    if (!wait_for_bit(Port_MSR, uart::MSR_DDSR, limit))
        deck_went_quiet("no DSR change (bus clock)", limit);
}

void Setze_Bit(uint8_t v) {
    Warte_DSR();
    PortOut(Port_LCR, v);
}

namespace {

// Runs a block's long run can take at the most: the sampling's end mark
// needs the array's last entry.
constexpr int32_t kSyncLaeufe = kPanaHigh - 1;

// Samples until a run longer than the mean is in progress: the long run
// at the head of a block. With thresholds of this bus one comes within
// 16 runs; none in the runs the array holds means they were measured on
// another bus, and keying the command now would put it anywhere.
void in_langen_lauf() {
    Erfasse_Pegel(kSyncLaeufe, Pana_Mittel);
    if (Pana_Tel.Laengen[static_cast<size_t>(Pana_Ende())] <= Pana_Mittel)
        throw KelError(kPort, "channel " + std::to_string(selected_channel) + ": no block start: no run longer than " +
                                  std::to_string(Pana_Mittel) + " polls (the mean run) in " +
                                  std::to_string(kSyncLaeufe) +
                                  " runs; the bus thresholds do not fit this deck: query it first");
}

}  // namespace

int32_t Pana_Sende(uint8_t c, int32_t erwartet, int32_t budget) {
    const int32_t step = Werte.Drehungen / 100;  // about 10 microseconds
    com_setup(115, 0);
    uint8_t v[8];
    for (int k = 7; k >= 0; --k) v[k] = ((c >> k) & 1) ? 0x00 : uart::LCR_BREAK;

    Pana_Lesen();
    Pana_Dekodieren();
    // Only a status that a telegram of this call brought says the deck is
    // there already.
    if (Dekodier_Funde.ganze > 0 && (Pana_Tel.Status.Code & 0x0F) == erwartet) return 0;

    int32_t n = 0;
    try {
        for (;;) {
            // Into a long run: the start of a block.
            for (int s = 0; s < 2; ++s) {
                (void)PortIn(Port_MSR);
                (void)PortIn(Port_MSR);
                Warte_DSR();
                in_langen_lauf();
            }
            PortOut(Port_LCR, v[7]);
            (void)PortIn(Port_MSR);
            Warte_DSR();
            Warte_DSR();
            for (int k = 6; k >= 0; --k) {
                Setze_Bit(v[k]);
                Warte_DSR();
            }
            warte(step);
            PortOut(Port_LCR, kLcr8N1);
            (void)PortIn(Port_MSR);
            (void)PortIn(Port_MSR);
            const int32_t vorher = Dekodier_Funde.ganze;
            Pana_Lesen();
            Pana_Dekodieren();
            ++n;
            // The awaited state shows only in a telegram of this pass.
            const bool gelesen = Dekodier_Funde.ganze > vorher;
            if ((gelesen && (Pana_Tel.Status.Code & 0x0F) == erwartet) || n > budget) break;
        }
    } catch (const KelError&) {
        // A deck that stopped mid-byte would leave the break on, holding the
        // bus at space: release it before reporting.
        try {
            PortOut(Port_LCR, kLcr8N1);
        } catch (const KelError&) {
        }
        throw;
    }
    return n;
}

// ---- The export ----

namespace {

// When the captures before a command brought no whole telegram (damaged,
// or the deck fell quiet), the status record is that of an earlier call:
// it may not decide whether the deck is in the awaited state already, nor
// which way a pause toggles. A few more telegrams are read for one.
constexpr int32_t kStatusNachlesen = 4;

void status_nachlesen(bool sony) {
    for (int32_t k = 0; k < kStatusNachlesen && Dekodier_Funde.ganze == 0; ++k) {
        if (sony) {
            Sony_Lesen();
            Sony_Dekodieren();
        } else {
            Pana_Lesen();
            Pana_Dekodieren();
        }
    }
}

}  // namespace

int32_t sende_draht_befehl(int32_t Kanal, int32_t Befehlsnummer) {
    int32_t result = -1;
    if (Kanal < 1 || Kanal > 3) return result;
    waehle_kanal(Kanal);
    const std::string make = Erkenne_Hersteller();
    // Counts the whole telegrams of this call.
    reset_funde();
    if (make == "Sony") {
        // The first capture reaches a gap, the second holds one telegram.
        Sony_Lesen();
        Sony_Lesen();
        Sony_Dekodieren();
        const Draht_Befehl* b = finde_befehl(Befehlsnummer);
        if (b == nullptr) return -2;
        if (Sony_Luecke != 0) status_nachlesen(true);
        const bool gelesen = Dekodier_Funde.ganze > 0;
        Umschaltung ziel{-1, b->Sony_Erwartet, b->Sony_Budget};
        if (b->Nummer == 3) ziel = sony_umschaltung(gelesen ? Sony_Tel.Status.Code : 0);
        result = Sony_Sende(kSonyAdresse, b->Sony_Byte, ziel.Erwartet, ziel.Budget);
        if (result > kSonyGrenze) result = -3;
    } else if (make == "Panasonic") {
        Pana_Lesen();
        Pana_Lesen();
        Pana_Dekodieren();
        const Draht_Befehl* b = finde_befehl(Befehlsnummer);
        if (b == nullptr) return -2;
        status_nachlesen(false);
        const bool gelesen = Dekodier_Funde.ganze > 0;
        Umschaltung ziel{-1, b->Pana_Erwartet, b->Pana_Budget};
        if (b->Nummer == 3) ziel = pana_umschaltung(gelesen ? Pana_Tel.Status.Code : 0);
        result = Pana_Sende(b->Pana_Byte, ziel.Erwartet, ziel.Budget);
        if (result > kPanaGrenze) result = -13;
    }
    return result;
}

}  // namespace kel

extern "C" KEL_API int32_t Sende_Draht_Befehl(int32_t Kanal, int32_t Befehlsnummer) {
    // -1 also for a failed call: 0 would read as "nothing to do".
    return kel::guard_exclusive(-1, [&] { return kel::sende_draht_befehl(Kanal, Befehlsnummer); });
}
