// SPDX-License-Identifier: GPL-2.0-or-later
// Measuring the Sony byte timing. A command byte must start at the right
// moment after the start edge of its slot; how many loop turns that takes
// depends on the PC, the box and the deck. The sweep sends the test byte
// 0x55 into byte 0 of telegrams at growing delays, reads back where on the
// bus it landed, averages the delay per landing position and fits a line
// through the averages; two points of the line become Bitversatz_1 and
// Bitversatz_2.
#include <algorithm>
#include <cmath>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "errors.h"
#include "platform/platform.h"
#include "port.h"
#include "settings.h"
#include "timing.h"
#include "wirebus.h"

namespace kel {

namespace {

constexpr uint8_t kTestbyte = 0x55;
constexpr int32_t kMaxSteps = 1000;
// The test byte as the deck sees it when the UART's start bit falls on bit
// position c of the slot: (0x55 shl c) and 0xFF. Positions 6 and 7 are too
// much alike to tell.
constexpr uint8_t kLandung[] = {0x55, 0xAA, 0x54, 0xA8, 0x50, 0xA0};

int32_t landeplatz(uint8_t v) {
    for (int32_t c = 0; c < 6; ++c)
        if (kLandung[c] == v) return c;
    return -1;
}

}  // namespace

uint8_t UART_Probe(int32_t d) {
    Sony_Lesen();
    return probe_nach_luecke(d);
}

uint8_t probe_nach_luecke(int32_t d, Probe_Zeiten* zeiten) {
    // The probe takes byte 0 of a telegram: the next capture does not
    // follow on from the last one.
    Sony_Folge = false;
    InterruptsOff off;
    const int64_t limit = poll_limit();
    (void)PortIn(Port_MSR);
    if (!wait_for_bit(Port_MSR, uart::MSR_DCTS, limit))
        deck_went_quiet("no CTS change (start of a byte slot)", limit);
    warte(d);
    PortOut(Port_Daten, kTestbyte);
    // The counter is read only after the write, so that the byte leaves at
    // the same moment with or without the readings.
    if (zeiten) zeiten->gesendet = QueryPerformanceCounter();
    if (!wait_for_bit(Port_LSR, uart::LSR_DR, limit))
        deck_went_quiet("no byte received (the slot of the test byte)", limit);
    if (zeiten) zeiten->empfangen = QueryPerformanceCounter();
    return static_cast<uint8_t>(~PortIn(Port_Daten));
}

void UART_Messung(int32_t K) {
    if (Sony_Luecke == 0) return;
    const int32_t step = Max(1, Werte.Drehungen / 1000);
    int32_t L[kMaxSteps];
    int32_t J = 0;
    do {
        const int32_t d = to_i32(int64_t{J} * step, "probe delay in loop turns");
        const uint8_t r1 = UART_Probe(d);
        const uint8_t r2 = UART_Probe(d);
        const uint8_t r3 = r1 != r2 ? UART_Probe(d) : 0;
        // Two of three probes must agree.
        uint8_t v = 0;
        if (r1 == r2)
            v = r1;
        else if (r3 == r2)
            v = r2;
        else if (r1 == r3)
            v = r3;
        mp(J) = v;
        L[J] = landeplatz(v);
        ++J;
    } while (J < kMaxSteps && L[J - 1] != K);

    for (int32_t c = 0; c < K; ++c) {
        int32_t sum = 0, count = 0;
        for (int32_t j = 0; j < J; ++j) {
            if (L[j] == c) {
                sum += j;
                ++count;
            }
        }
        if (c > kVerzHigh)
            range_error("landing position " + std::to_string(c) + " beyond the delay table (0 to " +
                        std::to_string(kVerzHigh) + ")");
        Verzoegerungen[c] = count == 0 ? 0 : sum / count;
    }
    for (int32_t c = 0; c < K; ++c)
        Verzoegerungen[c] = to_i32(int64_t{Verzoegerungen[c]} * step, "mean delay in loop turns");
    // Position 0 takes no part in the fit: the line runs over 1 to K - 1.
    Ausgleichsgerade(Verzoegerungen.data(), kVerzHigh, 1, K - 1, 8);
    Werte.Bitversatz_1 = Verzoegerungen[1];
    Werte.Bitversatz_2 = Verzoegerungen[2];
}

void Ausgleichsgerade(int32_t* Y, int32_t H, int32_t a, int32_t b, int32_t n) {
    auto check = [H](int64_t x) {
        if (x < 0 || x > H)
            range_error("line fit index " + std::to_string(x) + " outside 0 to " + std::to_string(H));
    };
    double N = 0, Sx = 0, Sy = 0, Sxy = 0, Sxx = 0;
    for (int64_t x = a; x <= b; ++x) {
        check(x);
        const double y = Y[x];
        N += 1;
        Sx += static_cast<double>(x);
        Sy += y;
        Sxy += static_cast<double>(x) * y;
        Sxx += static_cast<double>(x) * static_cast<double>(x);
    }
    const double D = N * Sxx - Sx * Sx;
    double m = 1, k = 1;  // fewer than two points: the line 1 + x
    if (std::fabs(D) > 3e-7) {
        m = (N * Sxy - Sx * Sy) / D;
        k = (Sy * Sxx - Sx * Sxy) / D;
    }
    for (int64_t x = 0; x <= n; ++x) {
        check(x);
        const double v = std::nearbyint(k + m * static_cast<double>(x));  // halves to even
        if (!(v >= -2147483648.0 && v <= 2147483647.0))
            range_error("fitted delay " + std::to_string(k + m * static_cast<double>(x)) + " at " +
                        std::to_string(x) + " does not fit in 32 bits");
        Y[x] = static_cast<int32_t>(v);
    }
}

[[noreturn]] void kein_takt() {
    throw KelError(kPort, "channel " + std::to_string(selected_channel) +
                              ": no telegram rhythm: the deck sent no telegrams to measure");
}

int32_t uart_messroutine(int32_t Bitstellen) {
    int32_t result = -1;
    // The channel is the one selected now.
    if (Erkenne_Hersteller() == "Sony") {
        // Without a telegram rhythm there is nothing to measure; that is a
        // failure, not a measurement that kept the old delays.
        if (Sony_Takt() == 0) kein_takt();
        UART_Messung(Bitstellen);
        result = 1;
    }
    return result;
}

// ---- The finer measurement ----

namespace {

constexpr uint8_t kDivisor9600 = 12;
constexpr uint8_t kDivisorLangsam = 13;
constexpr uint8_t kLcr8N1 = 3;

// Writes the low divisor byte (the high one stays 0, as the 9600-baud
// set-up left it).
void setze_teiler(uint8_t teiler) {
    PortOut(Port_LCR, static_cast<uint8_t>(kLcr8N1 | uart::LCR_DLAB));
    PortOut(Port_Daten, teiler);
    PortOut(Port_LCR, kLcr8N1);
}

}  // namespace

TFeinmessung Letzte_Feinmessung{};
int32_t Letzte_Stoerungen = 0;

void Verschiebe_Taktphase(int32_t halten) {
    // At divisor 13 the baud clock's bits are 1/12 longer: held for 13 bits
    // of 9600 baud (1.35 ms) it falls one whole bit behind. A chip whose
    // clock restarts at a divisor write starts afresh at the second write,
    // at a moment as random as the hold.
    setze_teiler(kDivisorLangsam);
    warte(halten);
    setze_teiler(kDivisor9600);
}

Feinergebnis Passe_Versatz(const std::vector<Feinprobe>& proben, double bit) {
    Feinergebnis f{};
    f.n = static_cast<int32_t>(proben.size());
    if (proben.empty()) return f;
    // A probe sent d turns after the edge starts its byte at a random phase
    // of the baud clock: the landing position c is floor(x + U) with x =
    // (d + offset) / bit and U uniform over one bit, so its mean is x. With
    // the slope known, each probe gives offset = c * bit - d.
    double n = 0, sum = 0, sum2 = 0, sd = 0, sc = 0, sdd = 0, sdc = 0, scc = 0;
    for (const Feinprobe& p : proben) {
        const double y = p.c * bit - p.d;
        n += 1;
        sum += y;
        sum2 += y * y;
        sd += p.d;
        sc += p.c;
        sdd += static_cast<double>(p.d) * p.d;
        sdc += static_cast<double>(p.d) * p.c;
        scc += static_cast<double>(p.c) * p.c;
    }
    f.versatz = sum / n;
    // The probes of one delay met the baud clock at phases spread evenly
    // over the bit, so their errors partly cancel: the scatter of the
    // delays' means tells the error of the whole; without two delays, that
    // of the single probes.
    std::map<int32_t, std::pair<double, int>> je_delay;
    for (const Feinprobe& p : proben) {
        auto& m = je_delay[p.d];
        m.first += p.c * bit - p.d;
        ++m.second;
    }
    if (je_delay.size() > 1) {
        // Weighted by their probes: the last delay may have fewer.
        double w = 0, s1 = 0, s2 = 0;
        for (const auto& [d, m] : je_delay) {
            const double mean = m.first / m.second;
            w += m.second;
            s1 += m.second * mean;
            s2 += m.second * mean * mean;
        }
        const double k = static_cast<double>(je_delay.size());
        const double var = std::max(0.0, (s2 - s1 * s1 / w) / w) * k / (k - 1);
        f.streuung = std::sqrt(var / k);
    } else {
        const double var = n > 1 ? std::max(0.0, (sum2 - sum * sum / n) / (n - 1)) : 0.0;
        f.streuung = std::sqrt(var / n);
    }
    // The free line c = a + d / bit_frei, as a check of the slope.
    const double Sdd = sdd - sd * sd / n, Sdc = sdc - sd * sc / n, Scc = scc - sc * sc / n;
    if (Sdd > 0 && Sdc > 0 && n > 2) {
        const double steigung = Sdc / Sdd;
        const double rest = std::max(0.0, (Scc - steigung * Sdc) / (n - 2));
        f.bit_frei = 1 / steigung;
        f.bit_frei_streuung = std::sqrt(rest / Sdd) / steigung * f.bit_frei;
    }
    return f;
}

int32_t uart_feinmessung(int32_t Proben) {
    if (Proben < kFeinProbenMin || Proben > kFeinProbenMax)
        range_error("Proben " + std::to_string(Proben) + " outside " + std::to_string(kFeinProbenMin) + " to " +
                    std::to_string(kFeinProbenMax));
    if (Werte.Drehungen <= 0)
        range_error("Drehungen " + std::to_string(Werte.Drehungen) +
                    ": the finer measurement needs the loop's turns per millisecond");
    if (Erkenne_Hersteller() != "Sony") return -1;
    if (Sony_Takt() == 0) kein_takt();

    // One bit of 9600 baud in loop turns, and the longest hold of divisor
    // 13: 13 bits.
    const double bit = Werte.Drehungen / 9.6;
    to_i32(static_cast<int64_t>(std::ceil(13 * bit)), "hold of the slow divisor in loop turns");
    to_i32(static_cast<int64_t>(std::ceil(3 * bit)), "probe delay in loop turns");

    // The probes go in groups of 8 at one delay; the groups' delays spread
    // evenly over 0.25 to 3 bits, in a shuffled order so that a slow drift
    // of the deck's clock does not lean on one end. Before each probe the
    // baud clock's phase is moved so that the 8 probes of a group meet it at
    // 8 phases an eighth of a bit apart, from a random start. Over such 8
    // phases the landing positions of one delay add up to within one
    // position of 8 times their mean, where single probes at random phases
    // scatter by half a bit each.
    //
    // Before probe j the UART first waits w_j at divisor 12, then holds
    // divisor 13 for h_j. On a clock that runs on through a divisor write
    // only the hold moves the phase, by h_j / 13: h_0 is a random share of
    // 13 bits, h_j = 13 j / 8 bits after it, so the phases stand at 0, 1,
    // 3, 6, 10, 15, 21, 28 eighths from the random one, every eighth once.
    // On a clock that restarts at the write the phase follows the moment of
    // the second write: w_j + h_j is made a random start plus j eighths of
    // a bit. The longest wait and hold together are 14 bits (1.46 ms), well
    // inside the gap between two telegrams.
    constexpr int32_t kGruppe = 8;
    const int32_t gruppen = (Proben + kGruppe - 1) / kGruppe;
    std::vector<int32_t> delays(static_cast<size_t>(gruppen));
    for (int32_t g = 0; g < gruppen; ++g)
        delays[static_cast<size_t>(g)] =
            static_cast<int32_t>(std::lround(bit * (0.25 + 2.75 * (g + 0.5) / gruppen)));
    std::mt19937_64 rng(0x4B454C5F46454E45ULL);
    std::shuffle(delays.begin(), delays.end(), rng);
    std::uniform_real_distribution<double> anteil(0.0, 1.0);

    struct Versuch {
        int32_t d, c;
        int64_t spanne;
    };
    // One probe at delay d: into the gap between two telegrams, a wait
    // and a hold of the divisor (in bits of 9600 baud), then the test byte.
    auto probe = [&](int32_t d, double warten, double halten) {
        Sony_Lesen();
        warte(static_cast<int32_t>(std::lround(warten * bit)));
        Verschiebe_Taktphase(static_cast<int32_t>(std::lround(halten * bit)));
        Probe_Zeiten z;
        const int32_t c = landeplatz(probe_nach_luecke(d, &z));
        return Versuch{d, c, z.spanne()};
    };
    std::vector<Versuch> versuche;
    versuche.reserve(static_cast<size_t>(Proben));
    double start_frei = 0, start_neu = 0;
    for (int32_t i = 0; i < Proben; ++i) {
        const int32_t d = delays[static_cast<size_t>(i / kGruppe)];
        const int32_t j = i % kGruppe;
        if (j == 0) {
            start_frei = anteil(rng);
            start_neu = anteil(rng);
        }
        // In bits of 9600 baud.
        const double halten = j == 0 ? 13 * start_frei : 13.0 * j / kGruppe;
        double warten = start_neu + static_cast<double>(j) / kGruppe - halten;
        warten -= std::floor(warten);
        versuche.push_back(probe(d, warten, halten));
    }

    // A probe the operating system disturbed inside its timed section saw
    // the edge late or wrote late, and its byte landed later than its
    // delay says; its span from the write to the received byte is shorter
    // than its group's (or longer, when the byte was read late). The
    // probes of a group share their delay, so the median span of the group
    // is an undisturbed one. A disturbed probe is made again, after a
    // random move of the baud clock's phase, up to kNochmal times, and
    // left out when it stays disturbed.
    constexpr int32_t kNochmal = 3;
    const int64_t marge = std::max<int64_t>(1, QueryPerformanceFrequency() * kStoerMarge_us / 1'000'000);
    std::vector<Feinprobe> gelandet;
    gelandet.reserve(static_cast<size_t>(Proben));
    int32_t gestoert = 0;
    for (int32_t g = 0; g < gruppen; ++g) {
        const size_t von = static_cast<size_t>(g) * kGruppe;
        const size_t bis = std::min(versuche.size(), von + kGruppe);
        std::vector<int64_t> spannen;
        for (size_t k = von; k < bis; ++k) spannen.push_back(versuche[k].spanne);
        std::nth_element(spannen.begin(), spannen.begin() + static_cast<ptrdiff_t>(spannen.size() / 2),
                         spannen.end());
        const int64_t median = spannen[spannen.size() / 2];
        auto ungestoert = [&](int64_t spanne) { return std::llabs(spanne - median) <= marge; };
        for (size_t k = von; k < bis; ++k) {
            Versuch v = versuche[k];
            for (int32_t n = 0; n < kNochmal && !ungestoert(v.spanne); ++n) {
                ++gestoert;
                const double warten = anteil(rng);
                v = probe(v.d, warten, 13 * anteil(rng));
            }
            if (!ungestoert(v.spanne)) {
                ++gestoert;
                continue;
            }
            if (v.c >= 0) gelandet.push_back({v.d, v.c});
        }
    }
    Letzte_Stoerungen = gestoert;
    const int32_t n = static_cast<int32_t>(gelandet.size());
    if (n < Max(kFeinProbenMin, Proben / 2))
        throw KelError(kPort, "channel " + std::to_string(selected_channel) + ": only " + std::to_string(n) +
                                  " of " + std::to_string(Proben) +
                                  " test bytes came back on a known bit position");
    const Feinergebnis f = Passe_Versatz(gelandet, bit);
    if (f.bit_frei > 0) {
        // The bit length on the bus must match the loop's rate.
        const double abweichung = std::fabs(f.bit_frei / bit - 1);
        if (abweichung > std::max(0.15, 5 * f.bit_frei_streuung / f.bit_frei))
            throw KelError(kRange, "the bus's bit lasts " + std::to_string(std::lround(f.bit_frei)) +
                                       " loop turns, Drehungen says " + std::to_string(std::lround(bit)) +
                                       ": calibrate the loop first");
    }
    const double b1 = std::nearbyint(bit - f.versatz), b2 = std::nearbyint(2 * bit - f.versatz);
    if (!(b1 >= -2147483648.0 && b2 <= 2147483647.0)) range_error("fitted delay does not fit in 32 bits");
    // The same line as the sweep leaves: positions 0 to 8.
    std::array<int32_t, kVerzHigh + 1> v = Verzoegerungen;
    for (int32_t c = 0; c <= 8; ++c)
        v[static_cast<size_t>(c)] =
            to_i32(static_cast<int64_t>(std::nearbyint(c * bit - f.versatz)), "fitted delay in loop turns");
    Verzoegerungen = v;
    Werte.Bitversatz_1 = static_cast<int32_t>(b1);
    Werte.Bitversatz_2 = static_cast<int32_t>(b2);
    Letzte_Feinmessung = TFeinmessung{Proben,
                                      n,
                                      Werte.Bitversatz_1,
                                      Werte.Bitversatz_2,
                                      static_cast<int32_t>(std::lround(f.streuung)),
                                      static_cast<int32_t>(std::lround(bit)),
                                      static_cast<int32_t>(std::lround(f.bit_frei)),
                                      static_cast<int32_t>(std::lround(f.bit_frei_streuung))};
    return 1;
}

}  // namespace kel

extern "C" KEL_API int32_t UART_Messroutine(int32_t Bitstellen) {
    return kel::guard_exclusive(-1, [&] { return kel::uart_messroutine(Bitstellen); });
}

extern "C" KEL_API int32_t KEL_UART_Feinmessung(int32_t Proben) {
    return kel::guard_exclusive(-1, [&] { return kel::uart_feinmessung(Proben); });
}

extern "C" KEL_API void KEL_get_Feinmessung(TFeinmessung* out) {
    kel::guard_exclusive_void([&] {
        if (out == nullptr) kel::argument_error("KEL_get_Feinmessung: out is NULL");
        *out = kel::Letzte_Feinmessung;
    });
}
