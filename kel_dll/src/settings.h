/* SPDX-License-Identifier: GPL-2.0-or-later */
// The settings record and the library's shared module-level state.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <string>

#include "kel_dll.h"

namespace kel {

// The one settings record. Zero at load; KEL_Init stores the defaults.
extern TWerte Werte;

// Halbbildrate is also read by the time-code exports, which may run while
// another thread calls a setter: it is stored and read as one atomic
// 32-bit value.
inline void store_halbbildrate(int32_t v) {
    std::atomic_ref<int32_t>(Werte.Halbbildrate).store(v, std::memory_order_relaxed);
}
inline int32_t load_halbbildrate() {
    return std::atomic_ref<int32_t>(Werte.Halbbildrate).load(std::memory_order_relaxed);
}

// The buffer shared by IR capture, learning, sending, the calibration and
// the bus measurement: 1401 signed 64-bit entries, indices 0 to 1400.
constexpr int kMesspufferSize = 1401;
extern std::array<int64_t, kMesspufferSize> Messpuffer;

// Range-checked access to Messpuffer.
int64_t& mp(int64_t index);

// Texts of the infrared functions.
extern std::string IR_Meldung;
extern std::string IR_Wav_Name;

// Sets elements 0..n of a (n + 1 elements) to 0, checking each index
// against 0..high; nothing when n is negative.
void Nullsetzen(int32_t* a, int32_t high, int32_t n);

}  // namespace kel
