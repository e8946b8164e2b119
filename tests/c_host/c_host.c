/* SPDX-License-Identifier: GPL-2.0-or-later */
/* A plain C host of libkel_dll.so: the settings edge cases through the
 * public header and the shared library, then every export once on the
 * virtual box. Prints "N passed, N failed". */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "check.h"
#include "kel_dll.h"


/* Every export of the interface, so that the host links against all 46. */
typedef void (*any_function)(void);
static const any_function all_exports[] = {
    (any_function)Nachkomma, (any_function)Vorkomma, (any_function)Kommentar,
    (any_function)Befehl, (any_function)Voll_Format, (any_function)NurZeitString,
    (any_function)decZString, (any_function)incZString, (any_function)Str2ms,
    (any_function)Str2Z, (any_function)Str2ZInt, (any_function)Str2I,
    (any_function)ZInt2Str_Frame, (any_function)ZInt2Str, (any_function)ZInt2Z,
    (any_function)Z2Str_frame, (any_function)Z2Str, (any_function)Z2Zint,
    (any_function)ZClear, (any_function)Sende_Draht_Befehl, (any_function)Waehle_Kanal,
    (any_function)Warte_exact, (any_function)UART_Messroutine, (any_function)Update_Zaehler,
    (any_function)Set_RTS_DTR, (any_function)Get_CTS_DSR_RxD, (any_function)Warte_ms,
    (any_function)Warte, (any_function)COM_setup, (any_function)Setup_9600,
    (any_function)KEL_IR_Senden, (any_function)KEL_IR_Lernen_pfiffig,
    (any_function)KEL_IR_Lernen_pur, (any_function)KEL_IR_Lernen,
    (any_function)KEL_Bestimme_Drehzahl_solo, (any_function)KEL_Bestimme_Drehzahl,
    (any_function)KEL_get_values, (any_function)KEL_set_IR_Sendekanal,
    (any_function)KEL_set_values, (any_function)KEL_Init, (any_function)KEL_set_Com,
    (any_function)KEL_set_Anfragen, (any_function)KEL_set_Drehungen,
    (any_function)KEL_get_Anfragen, (any_function)KEL_get_Drehungen, (any_function)KEL_Addiere,
};

/* On the virtual box (no deck on any channel): the wire-bus exports, then
 * one call of each export that the checks above leave out. */
static void wire_bus_and_the_rest(void) {
    char msg[200], make[16], text[16], t2[16], t3[16];
    TZeit z;
    uint8_t running = 7, cts, dsr, rxd;
    int32_t v, a, b, c, i, ir[KEL_IR_SLOTS];

    CHECK(sizeof all_exports / sizeof all_exports[0] == 46);
    for (i = 0; i < 46; ++i) CHECK(all_exports[i] != NULL);

    /* A slow simulated PC keeps the calibration and the detection short. */
    setenv("KEL_PORT", "sim:reads_per_s=20000,turns_per_ms=2000", 1);
    CHECK(KEL_Init() == 1);
    v = 20000;
    CHECK(KEL_set_Anfragen(&v) == 1);
    v = 2000;
    CHECK(KEL_set_Drehungen(&v) == 1);
    Setup_9600();
    CHECK(KEL_get_Fehler(msg, sizeof msg) == 0);

    memset(&z, 0x55, sizeof z);
    memset(make, 'x', sizeof make);
    Update_Zaehler(1, &z, make, sizeof make, text, sizeof text, &running);
    CHECK(KEL_get_Fehler(msg, sizeof msg) == 0);
    CHECK(strcmp(text, "??") == 0 && make[0] == '\0' && running == 0);
    CHECK(z.Stunden == 0x55555555); /* written only for a detected deck */
    Update_Zaehler(1, NULL, make, sizeof make, text, sizeof text, &running);
    CHECK(KEL_get_Fehler(msg, sizeof msg) == KEL_ERR_ARGUMENT);
    Warte_exact(1, 3000);
    CHECK(KEL_get_Fehler(msg, sizeof msg) == 0);
    CHECK(Sende_Draht_Befehl(1, 1) == -1);
    CHECK(Sende_Draht_Befehl(4, 1) == -1);
    CHECK(KEL_get_Fehler(msg, sizeof msg) == 0);
    CHECK(UART_Messroutine(5) == -1);
    CHECK(KEL_get_Fehler(msg, sizeof msg) == 0);
    {
        TFeinmessung f;
        CHECK(KEL_UART_Feinmessung(240) == -1);
        CHECK(KEL_get_Fehler(msg, sizeof msg) == 0);
        CHECK(KEL_UART_Feinmessung(8) == -1); /* too few test bytes */
        CHECK(KEL_get_Fehler(msg, sizeof msg) == KEL_ERR_RANGE);
        KEL_get_Feinmessung(&f);
        CHECK(f.Proben == 0); /* nothing measured yet */
        KEL_get_Feinmessung(NULL);
        CHECK(KEL_get_Fehler(msg, sizeof msg) == KEL_ERR_ARGUMENT);
    }

    /* The rest, once each. */
    COM_setup(9600, 3);
    CHECK(Waehle_Kanal(2) == 1);
    Get_CTS_DSR_RxD(&cts, &dsr, &rxd);
    CHECK(KEL_get_Fehler(msg, sizeof msg) == 0);
    CHECK(KEL_set_IR_Sendekanal(0) == 1);
    memset(ir, 0, sizeof ir);
    CHECK(KEL_IR_Senden(ir) == 1); /* no repetitions: nothing sent */
    CHECK(KEL_IR_Lernen(ir, text, sizeof text, t2, sizeof t2, t3, sizeof t3, 1, "") >= 0);
    CHECK(KEL_get_Fehler(msg, sizeof msg) == 0 && ir[0] >= 1);
    CHECK(KEL_IR_Lernen_pur(ir) >= 0 && KEL_IR_Lernen_pfiffig(ir) >= 0);
    CHECK(KEL_get_Fehler(msg, sizeof msg) == 0);
    CHECK(KEL_Bestimme_Drehzahl(&a, &b, &c, NULL, 0) >= 0);
    CHECK(KEL_get_Fehler(msg, sizeof msg) == 0);
    /* Right after a calibration the transmitter may still be busy: -1. */
    CHECK(KEL_Bestimme_Drehzahl_solo() >= -1);
    CHECK(KEL_get_Fehler(msg, sizeof msg) == 0);
    CHECK(KEL_Init() == 1);
    CHECK(Nachkomma("a,b", text, sizeof text) == 1 && strcmp(text, "b") == 0);
    CHECK(Befehl("a;b", text, sizeof text) == 1 && strcmp(text, "a") == 0);
    CHECK(incZString("0:00:00.00", text, sizeof text) == 11 && strcmp(text, " 0:00:00.01") == 0);
    CHECK(ZInt2Str_Frame(52, text, sizeof text) == 11 && strcmp(text, " 0:00:01.01") == 0);
    ZClear(&z);
    CHECK(z.Vorzeichen == ' ' && z.Stunden == 0 && z.Halbbilder == 0);
    CHECK(Z2Str(&z, text, sizeof text) == 8 && strcmp(text, " 0:00:00") == 0);
    CHECK(KEL_get_Fehler(msg, sizeof msg) == 0);
}

int main(void) {
    TWerte w;
    char msg[200];
    int32_t v;

    CHECK(sizeof(TZeit) == 20);
    CHECK(sizeof(TWerte) == 40);

    memset(&w, 0x55, sizeof w);
    CHECK(KEL_get_values(&w) == 1);
    CHECK(w.Com == 0 && w.Drehungen == 0 && w.Halbbildrate == 0);

    CHECK(KEL_Init() == 1);
    CHECK(KEL_get_values(&w) == 1);
    CHECK(w.Com == 1 && w.Drehungen == 95000 && w.Anfragen == 700000 && w.Toleranz == 10 &&
          w.Impulskorrektur == 80 && w.Lernmodus == 2 && w.Bitversatz_1 == 0 &&
          w.Bitversatz_2 == 0 && w.Halbbildrate == 50 && w.IR_Sendekanal == 0);

    CHECK(KEL_set_values(1, 2, 3, 4, 5, 6, 7, 8, 9, 10) == 1);
    CHECK(KEL_get_values(&w) == 1);
    CHECK(w.Com == 1 && w.Drehungen == 2 && w.Anfragen == 3 && w.IR_Sendekanal == 10);
    CHECK(KEL_get_Drehungen() == 2 && KEL_get_Anfragen() == 3);

    v = 9;
    CHECK(KEL_set_Com(&v) == 1);
    CHECK(KEL_get_values(&w) == 1 && w.Com == 9);
    CHECK(KEL_Addiere(2147483647, 1) == (int32_t)-2147483647 - 1);
    CHECK(KEL_Addiere(-5, 3) == -2);

    CHECK(KEL_set_Com(NULL) == 0);
    CHECK(KEL_get_Fehler(msg, sizeof msg) == KEL_ERR_ARGUMENT);
    CHECK(strlen(msg) > 0);
    CHECK(KEL_Init() == 1);
    CHECK(KEL_get_Fehler(msg, sizeof msg) == 0 && msg[0] == '\0');

    /* Before any COM_setup no port is touched: code 3. */
    Set_RTS_DTR(1, 1);
    CHECK(KEL_get_Fehler(msg, sizeof msg) == KEL_ERR_PORT);
    CHECK(strstr(msg, "COM_setup") != NULL);

    /* A bad KEL_PORT value is refused with code 3, and the process lives. */
    setenv("KEL_PORT", "nonsense", 1);
    Setup_9600();
    CHECK(KEL_get_Fehler(msg, sizeof msg) == KEL_ERR_PORT);
    CHECK(strstr(msg, "nonsense") != NULL);

    Warte(1000);
    Warte_ms(0);

    wire_bus_and_the_rest();
    return CHECK_DONE();
}
