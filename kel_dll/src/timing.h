// Busy waits and small integer statistics.
#pragma once

#include <cstdint>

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

}  // namespace kel
