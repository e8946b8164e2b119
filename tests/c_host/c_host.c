/* A plain C host of libkel_dll.so: the settings edge cases through the
 * public header and the shared library. Prints "N passed, N failed". */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "check.h"
#include "kel_dll.h"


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

    return CHECK_DONE();
}
