// SPDX-License-Identifier: GPL-2.0-or-later
#include "timing.h"

#include <string>

#include "errors.h"
#include "platform/platform.h"
#include "settings.h"

namespace kel {

void warte(int32_t n) {
    if (n <= 0) return;
    platform::Backend& backend = platform::current();
    // The turns are the library's time base: the empty asm keeps the
    // compiler from shortening or removing the loop. A backend whose time
    // is counted from the turns alone (the virtual box) is only told them.
    if (!backend.turns_counted_only()) {
        int32_t i = n;
        do {
            asm volatile("" : "+r"(i));
        } while (--i != 0);
    }
    backend.turns(n);
}

void warte_ms(int32_t ms) {
    for (int32_t k = 0; k < ms; ++k) warte(Werte.Drehungen);
}

int32_t Mittelwert_ueber(const int32_t* list, int32_t high, int32_t threshold) {
    int32_t sum = 0;
    int32_t count = 0;
    for (int32_t i = 0;; ++i) {
        if (i > high)
            range_error("list index " + std::to_string(i) + " beyond " + std::to_string(high) +
                        " without an end mark (a negative entry)");
        const int32_t v = list[i];
        if (v < 0) break;
        if (v > threshold) {
            sum = static_cast<int32_t>(static_cast<uint32_t>(sum) + static_cast<uint32_t>(v));
            ++count;
        }
    }
    return count == 0 ? 0 : sum / count;
}

}  // namespace kel

extern "C" {

KEL_API void Warte(int32_t n) {
    kel::guard_exclusive_void([&] { kel::warte(n); });
}

KEL_API void Warte_ms(int32_t ms) {
    kel::guard_exclusive_void([&] { kel::warte_ms(ms); });
}

}  // extern "C"
