/* SPDX-License-Identifier: GPL-2.0-or-later */
// Busy waits and small integer statistics.
#pragma once

#include <cstdint>
#include <string>

namespace kel {

// n turns of the busy loop; the platform is told how many ran.
void warte(int32_t n);
// ms times warte(Drehungen), Drehungen read afresh each time.
void warte_ms(int32_t ms);

inline int32_t Max(int32_t a, int32_t b) { return a >= b ? a : b; }
inline int32_t Min(int32_t a, int32_t b) { return a <= b ? a : b; }

// Mean (truncated) of the entries above threshold of a list ended by its
// first negative entry; 0 when none counts. Running past index high
// without a negative entry is a range error.
int32_t Mittelwert_ueber(const int32_t* list, int32_t high, int32_t threshold);

// ---- Loop calibration ----

// Sample standard deviation of a list ended by its first negative entry
// (index 0 always counts), rounded half to even. Zero entries count in the
// sum of squares but not in the mean.
int32_t Streuung(const int32_t* list, int32_t high);

// One sampler run at 9600 baud: 1021 bytes 0xFF sent back to back, each
// followed by warte(delay); the LSR reads of each byte time go into
// Messpuffer[0..1020]. rate is the mean reads per byte time of the
// undisturbed byte times (those within Toleranz percent of the largest)
// times 960, count the number of those byte times; both 0 when none is.
void Messe_Anfragen(int32_t delay, int32_t& rate, int32_t& count);

// Loop turns per millisecond from the undelayed rate a, the rate b with a
// delay of c turns per byte, and c. Falls back to a div 20 (c = 0, a != 0)
// or 100 when the rates say nothing.
int32_t Drehzahl_aus_Anfragen(int32_t a, int32_t b, int32_t c);

// The whole calibration: stores Drehungen and Anfragen and returns the
// number of delayed runs, 0 with a warning in text, or -1 with " *COM ? "
// when the transmitter is not ready after set-up or no UART answers at
// the port (settings untouched; the latter also records a port error).
int32_t bestimme_drehzahl(int32_t& runs, int32_t& spread, int32_t& meancount, std::string& text);
// Byte times of 1000 in the last calibration's undelayed run that lost
// time to the operating system; -1 before a run was counted.
extern int32_t Kalibrier_Stoerung;

// Bounds of the wait for the transmitter to empty before the calibration
// tests THRE, in reads of LSR.
constexpr int64_t kMinDrainReads = 20'000;
constexpr int64_t kMaxDrainReads = 5'000'000;

// THRE clear for this many reads in a row means the transmitter has
// stopped: a sampler run gives up with a port error.
constexpr int64_t kMaxPollsPerByte = 10'000'000;

}  // namespace kel
