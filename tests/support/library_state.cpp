// SPDX-License-Identifier: GPL-2.0-or-later
#include "library_state.h"

#include "errors.h"
#include "infrared.h"
#include "port.h"
#include "settings.h"
#include "timing.h"
#include "wirebus.h"

namespace kel::test {
void reset_library_state() {
    Werte = TWerte{};
    Messpuffer.fill(0);
    IR_Meldung.clear();
    IR_Wav_Name.clear();
    Port_MSR = Port_Daten = Port_LSR = Port_MCR = Port_LCR = 0;
    Merker_CTS = Merker_DSR = Merker_RxD = 0;
    Sende_Timeout = false;
    selected_channel = 0;
    Sony_Tel = TSony_Tel{};
    Pana_Tel = TPana_Tel{};
    Sony_Luecke = Pana_Mittel = Pana_Luecke = 0;
    Pana_Bildtelegramm = false;
    Verzoegerungen.fill(0);
    Dekodier_Funde = Funde{};
    Sony_Vortrag = Sony_Rest = -1;
    Sony_Folge = false;
    Erkannt_Kanal = 0;
    Erkannt_Hersteller.clear();
    Letzte_Stoerungen = 0;
    Kalibrier_Stoerung = -1;
    IR_Anzahl = 0;
    ir_hoeren_beenden();
    IR_Startzeit = 0;
    Puls_Mittel = Pausen_Mittel = Mittel_Anzahl = 0;
    IR_Einheit = IR_Wiederholungen = IR_Lange = IR_Teilung = 0;
    Puls_Min = Puls_Max = Pausen_Min = Pausen_Max = 0;
    clear_error();
}
}  // namespace kel::test
