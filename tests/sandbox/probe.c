/* SPDX-License-Identifier: GPL-2.0-or-later */
/* What a test sees inside kel_test_sandbox, for the test of the sandbox.
 *   probe env            prints HOME, XDG_CONFIG_HOME and TMPDIR, one a line
 *   probe ioperm 0xADDR  calls ioperm(ADDR, 8, 0): it only drops a grant, so
 *                        it touches no port even where the call goes through
 *   probe iopl           calls iopl(0), which only lowers the level
 * Exit status 0 when the call returned (whatever its result). */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/io.h>

int main(int argc, char** argv) {
    if (argc == 2 && strcmp(argv[1], "env") == 0) {
        const char* names[] = {"HOME", "XDG_CONFIG_HOME", "TMPDIR", "KEL_PORT"};
        for (int i = 0; i < 4; ++i) printf("%s\n", getenv(names[i]) ? getenv(names[i]) : "-");
        return 0;
    }
    if (argc == 3 && strcmp(argv[1], "ioperm") == 0) {
        const int r = ioperm(strtoul(argv[2], NULL, 0), 8, 0);
        printf("ioperm returned %d\n", r);
        return 0;
    }
    if (argc == 2 && strcmp(argv[1], "iopl") == 0) {
        const int r = iopl(0);
        printf("iopl returned %d\n", r);
        return 0;
    }
    fprintf(stderr, "usage: probe env | ioperm 0xADDR | iopl\n");
    return 2;
}
