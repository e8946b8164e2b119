/* SPDX-License-Identifier: GPL-2.0-or-later */
/* A stand-in for libkel_dll.so with the eight functions the demo binds
 * (built once without KEL_IR_Senden). Every call succeeds. */
#include <string.h>

#include "kel_dll.h"

int32_t KEL_Init(void) { return 1; }

int32_t KEL_set_Com(const int32_t* Com) {
    (void)Com;
    return 1;
}

int32_t KEL_set_IR_Sendekanal(int32_t Kanal) {
    (void)Kanal;
    return 1;
}

int32_t KEL_IR_Lernen_pur(int32_t* IR_Befehl) {
    IR_Befehl[0] = 1;
    IR_Befehl[1] = 0;
    return 1;
}

int32_t KEL_IR_Lernen_pfiffig(int32_t* IR_Befehl) {
    return KEL_IR_Lernen_pur(IR_Befehl);
}

#ifndef STUB_WITHOUT_SENDEN
int32_t KEL_IR_Senden(const int32_t* IR_Befehl) {
    (void)IR_Befehl;
    return 1;
}
#endif

/* Tells the stand-ins apart from the real library. */
int32_t Str2I(const char* text, int32_t n) {
    (void)text;
    return 4000 + n;
}

int32_t KEL_get_Fehler(char* out, int32_t out_size) {
    if (out != NULL && out_size > 0) out[0] = '\0';
    return 0;
}
