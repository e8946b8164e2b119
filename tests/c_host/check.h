/* SPDX-License-Identifier: GPL-2.0-or-later */
/* A minimal check macro for the plain C host programs: counts passed and
 * failed checks and names each failing one. */
#ifndef KEL_C_HOST_CHECK_H
#define KEL_C_HOST_CHECK_H

#include <stdio.h>

static int passed, failed;

#define CHECK(cond)                                                    \
    do {                                                               \
        if (cond) {                                                    \
            ++passed;                                                  \
        } else {                                                       \
            ++failed;                                                  \
            fprintf(stderr, "%s:%d: %s\n", __FILE__, __LINE__, #cond); \
        }                                                              \
    } while (0)

/* Prints the closing line and gives the exit status. */
#define CHECK_DONE()                                        \
    (printf("%d passed, %d failed\n", passed, failed), failed == 0 ? 0 : 1)

#endif
