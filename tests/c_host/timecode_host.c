/* SPDX-License-Identifier: GPL-2.0-or-later */
/* A plain C host of the time-code and text-field exports of libkel_dll.so,
 * through the public header. Prints "N passed, N failed". */
#include <stdio.h>
#include <string.h>

#include "check.h"
#include "kel_dll.h"


int main(void) {
    char buf[32], msg[128];
    TZeit z;

    /* Before KEL_Init the rate is 0: a clear error, no division. */
    CHECK(Str2ZInt("1:00", 1) == 0);
    CHECK(KEL_get_Fehler(msg, sizeof msg) == KEL_ERR_RANGE);
    CHECK(strcmp(msg, "time code operations need Halbbildrate > 0 (it is 0)") == 0);
    CHECK(NurZeitString("abc 1:02:03.12", 1, buf, sizeof buf) == 10 && strcmp(buf, "1:02:03.12") == 0);

    KEL_Init();
    memset(&z, 0x55, sizeof z);
    Str2Z("abc 1:23:45.12 xyz", 1, &z);
    CHECK(z.Vorzeichen == ' ' && z.Stunden == 1 && z.Minuten == 23 && z.Sekunden == 45 && z.Halbbilder == 24);
    CHECK(Z2Zint(&z) == 251274);
    ZInt2Z(-500, &z);
    CHECK(Z2Str_frame(&z, buf, sizeof buf) == 11 && strcmp(buf, "-0:00:10.00") == 0);
    CHECK(ZInt2Str(2160000, buf, sizeof buf) == 8 && strcmp(buf, " 2:00:00") == 0);
    CHECK(decZString(" 0:00:00.00", buf, sizeof buf) == 11 && strcmp(buf, "-0:00:00.01") == 0);
    CHECK(Voll_Format("0:00:00.30", 1, buf, 4) == 11 && strcmp(buf, " 0:") == 0);
    CHECK(Str2ms("0:00:00.01") == 40);
    CHECK(Str2I("abc12def345", 2) == 345);
    CHECK(Kommentar("a;b;c", buf, sizeof buf) == 3 && strcmp(buf, "b;c") == 0);
    CHECK(Vorkomma("X12,5", buf, sizeof buf) == 2 && strcmp(buf, "12") == 0);

    return CHECK_DONE();
}
