// SPDX-License-Identifier: GPL-2.0-or-later
// The wire bus's records and thresholds, zero at load. Kept apart from
// the code that fills them, so that KEL_Init, which resets part of them,
// builds without the bus code.
#include "wirebus.h"

namespace kel {

TSony_Tel Sony_Tel{};
TPana_Tel Pana_Tel{};
int32_t Sony_Luecke = 0;
int32_t Pana_Mittel = 0;
int32_t Pana_Luecke = 0;
bool Pana_Bildtelegramm = false;
std::array<int32_t, kVerzHigh + 1> Verzoegerungen{};
Funde Dekodier_Funde{};
int32_t Sony_Vortrag = -1;
int32_t Sony_Rest = -1;
bool Sony_Folge = false;
int32_t Erkannt_Kanal = 0;
std::string Erkannt_Hersteller;

void reset_funde() { Dekodier_Funde = Funde{}; }

}  // namespace kel
