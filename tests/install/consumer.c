/* SPDX-License-Identifier: GPL-2.0-or-later */
/* A program of someone who installed kel: it only has the installed
 * header and library. */
#include <stdio.h>
#include <string.h>

#include "kel_dll.h"

int main(void) {
    char next[32];
    KEL_Init();
    if (incZString("0:59:59.24", next, (int32_t)sizeof next) < 0) return 1;
    if (KEL_get_Fehler(NULL, 0) != KEL_OK) return 1;
    printf("%s\n", next);
    return strcmp(next, " 1:00:00.00") == 0 ? 0 : 1;
}
