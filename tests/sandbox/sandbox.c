/* SPDX-License-Identifier: GPL-2.0-or-later */
/* Runs one test command the way every test of the suite runs:
 *
 * - in a fresh temporary folder of its own (under $TMPDIR, else /tmp),
 *   removed when the command ends: HOME, XDG_CONFIG_HOME, XDG_CACHE_HOME,
 *   XDG_DATA_HOME, XDG_STATE_HOME and TMPDIR all point into it, so that no
 *   test sees or changes what a user keeps (the kel settings file), and two
 *   runs of the suite at once never share a file;
 * - without KEL_PORT, so that a port the user chose for the tool never
 *   changes a result;
 * - unable to open a real I/O port: a seccomp filter kills the process that
 *   calls iopl, or ioperm on anything but the registers of a port that
 *   KEL_TEST_HARDWARE names (for example KEL_TEST_HARDWARE=hw:com2=0x2F8,
 *   the form of KEL_PORT; unset, no port at all).
 *
 * Usage: kel_test_sandbox COMMAND [ARGUMENT...]
 * Exit status: the command's; 125 when the sandbox cannot be set up.
 */
#define _GNU_SOURCE
#include <errno.h>
#include <ftw.h>
#include <linux/audit.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <signal.h>
#include <stddef.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

enum { MAX_PORTS = 8, SETUP_FAILED = 125 };

struct range {
    unsigned base; /* first register */
    unsigned end;  /* one past the last */
};

static void die(const char* what) {
    fprintf(stderr, "kel_test_sandbox: %s: %s\n", what, strerror(errno));
    exit(SETUP_FAILED);
}

static void usage_error(const char* text, const char* item) {
    fprintf(stderr, "kel_test_sandbox: KEL_TEST_HARDWARE: %s \"%s\" (expected hw:comN=0xADDR[,comM=0xADDR...])\n",
            text, item);
    exit(SETUP_FAILED);
}

/* The ports of KEL_TEST_HARDWARE ("hw:com2=0x2F8,com5=0xE800"); returns
 * how many. Each port is its eight registers. */
static int named_ports(const char* text, struct range* out) {
    if (text == NULL || *text == '\0') return 0;
    if (strncmp(text, "hw:", 3) != 0) usage_error("not a hardware port", text);
    char* copy = strdup(text + 3);
    if (copy == NULL) die("strdup");
    int n = 0;
    char* save = NULL;
    for (char* item = strtok_r(copy, ",", &save); item != NULL; item = strtok_r(NULL, ",", &save)) {
        int com = 0;
        unsigned base = 0;
        char tail = 0;
        if (sscanf(item, "com%d=0x%x%c", &com, &base, &tail) != 2 || com < 1 || com > 8)
            usage_error("bad item", item);
        if (base < 0x100 || base > 0xFFF8) usage_error("address out of range in", item);
        if (n == MAX_PORTS) usage_error("too many ports in", text);
        out[n].base = base;
        out[n].end = base + 8;
        ++n;
    }
    free(copy);
    if (n == 0) usage_error("no port in", text);
    return n;
}

/* A filter that kills the process at iopl, and at ioperm(from, num, on)
 * unless [from, from + num) lies within one named port. Layout:
 *   0..2   the machine: x86-64 goes on at 6, i386 at 3, others allowed
 *   3..5   i386: iopl (110) and ioperm (101) killed, all else allowed
 *   6..8   x86-64: iopl killed, ioperm to the port blocks, all else allowed
 *   9..    one block of 7 per port slot (unused slots never match)
 *   then   KILL, ALLOW */
static void forbid_port_access(const struct range* ports, int n) {
    enum { M = MAX_PORTS, BLOCK = 7, KILL = 9 + BLOCK * M, ALLOW = KILL + 1 };
    struct sock_filter f[ALLOW + 1];
    int k = 0;
#define AT(pc, target) ((unsigned char)((target) - (pc) - 1))
#define STMT(code, value) f[k] = (struct sock_filter)BPF_STMT((code), (value)), ++k
#define JUMP(code, value, t, e) f[k] = (struct sock_filter)BPF_JUMP((code), (value), AT(k, t), AT(k, e)), ++k
#define LOAD(field) STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(struct seccomp_data, field))
    LOAD(arch);
    JUMP(BPF_JMP | BPF_JEQ | BPF_K, AUDIT_ARCH_X86_64, 6, k + 1);
    JUMP(BPF_JMP | BPF_JEQ | BPF_K, AUDIT_ARCH_I386, k + 1, ALLOW);
    LOAD(nr);
    JUMP(BPF_JMP | BPF_JEQ | BPF_K, 110, KILL, k + 1);
    JUMP(BPF_JMP | BPF_JEQ | BPF_K, 101, KILL, ALLOW);
    LOAD(nr);
    JUMP(BPF_JMP | BPF_JEQ | BPF_K, SYS_iopl, KILL, k + 1);
    JUMP(BPF_JMP | BPF_JEQ | BPF_K, SYS_ioperm, k + 1, ALLOW);
    for (int i = 0; i < M; ++i) {
        /* The address and count are 16-bit quantities: the low words
         * decide (with a high word set the kernel refuses them anyway). */
        const int next = k + BLOCK;
        const unsigned base = i < n ? ports[i].base : 0xFFFFFFFFu;
        const unsigned end = i < n ? ports[i].end : 0;
        LOAD(args[0]);                                               /* A = from */
        JUMP(BPF_JMP | BPF_JGE | BPF_K, base, k + 1, next);
        STMT(BPF_MISC | BPF_TAX, 0);                                 /* X = from */
        LOAD(args[1]);                                               /* A = num */
        STMT(BPF_ALU | BPF_ADD | BPF_X, 0);                          /* A = from + num */
        JUMP(BPF_JMP | BPF_JGT | BPF_K, end, next, k + 1);
        STMT(BPF_JMP | BPF_JA, (unsigned)(ALLOW - k - 1));
    }
    STMT(BPF_RET | BPF_K, SECCOMP_RET_KILL_PROCESS);
    STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW);
#undef AT
#undef STMT
#undef JUMP
#undef LOAD
    struct sock_fprog prog = {.len = (unsigned short)k, .filter = f};
    if (prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0) die("PR_SET_NO_NEW_PRIVS");
    if (prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &prog) != 0) die("seccomp filter");
}

static char* join(const char* a, const char* b) {
    char* s = NULL;
    if (asprintf(&s, "%s/%s", a, b) < 0) die("asprintf");
    return s;
}

static char* make_dir(const char* parent, const char* name) {
    char* path = join(parent, name);
    if (mkdir(path, 0700) != 0) die(path);
    return path;
}

static int remove_entry(const char* path, const struct stat* st, int type, struct FTW* ftw) {
    (void)st;
    (void)type;
    (void)ftw;
    remove(path);
    return 0;
}

int main(int argc, char** argv) {
    if (argc < 2) {
        fprintf(stderr, "usage: kel_test_sandbox COMMAND [ARGUMENT...]\n");
        return SETUP_FAILED;
    }
    struct range ports[MAX_PORTS];
    const int n = named_ports(getenv("KEL_TEST_HARDWARE"), ports);

    const char* tmp = getenv("TMPDIR");
    char* pattern = join(tmp != NULL && *tmp != '\0' ? tmp : "/tmp", "kel_test.XXXXXX");
    char* root = mkdtemp(pattern);
    if (root == NULL) die("mkdtemp");
    char* home = make_dir(root, "home");
    char* config = make_dir(home, ".config");
    char* cache = make_dir(home, ".cache");
    char* local = make_dir(home, ".local");
    char* data = make_dir(local, "share");
    char* state = make_dir(local, "state");
    char* files = make_dir(root, "tmp");
    setenv("HOME", home, 1);
    setenv("XDG_CONFIG_HOME", config, 1);
    setenv("XDG_CACHE_HOME", cache, 1);
    setenv("XDG_DATA_HOME", data, 1);
    setenv("XDG_STATE_HOME", state, 1);
    setenv("TMPDIR", files, 1);
    unsetenv("KEL_PORT");

    forbid_port_access(ports, n);

    const pid_t child = fork();
    if (child < 0) die("fork");
    if (child == 0) {
        /* The command ends with the sandbox, if ctest stops it on a timeout. */
        prctl(PR_SET_PDEATHSIG, SIGKILL);
        execvp(argv[1], argv + 1);
        fprintf(stderr, "kel_test_sandbox: %s: %s\n", argv[1], strerror(errno));
        _exit(127);
    }
    int status = 0;
    while (waitpid(child, &status, 0) < 0) {
        if (errno != EINTR) die("waitpid");
    }
    nftw(root, remove_entry, 16, FTW_DEPTH | FTW_PHYS);
    if (WIFEXITED(status)) return WEXITSTATUS(status);
    const int sig = WTERMSIG(status);
    if (sig == SIGSYS)
        fprintf(stderr,
                "kel_test_sandbox: %s was stopped: it called iopl or ioperm for an I/O port that "
                "KEL_TEST_HARDWARE does not name (tests must use the virtual box or a fake port)\n",
                argv[1]);
    else
        fprintf(stderr, "kel_test_sandbox: %s ended by signal %d (%s)\n", argv[1], sig, strsignal(sig));
    return 128 + sig;
}
