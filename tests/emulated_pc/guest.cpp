// SPDX-License-Identifier: GPL-2.0-or-later
// The init program of the emulated PC: drives the emulated 16550 UARTs
// through the library's hardware backend, as root, and reports on the
// kernel console, which is COM1 (a port the library refuses, because the
// kernel's serial driver holds it). Every line of the report starts with
// "KEL-GUEST "; the host side (run_emulated_pc.py) reads it together with
// what the other COM ports sent. The program switches the machine off when
// it is done.
//
// The machine (see run_emulated_pc.py): COM1 0x3F8 kernel console, COM2
// 0x2F8, a serial port at 0xE800 (ttyS4 of the kernel's driver) and a PCI
// serial card (ttyS5, address given by the firmware).
#include <fcntl.h>
#include <grp.h>
#include <sched.h>
#include <signal.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/io.h>
#include <sys/mount.h>
#include <sys/reboot.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <iterator>
#include <string>

#include "errors.h"
#include "kel_dll.h"
#include "platform/platform.h"
#include "port.h"
#include "settings.h"

using namespace kel;

namespace {

int g_failed = 0;

void line(const char* fmt, ...) {
    char buf[1024];
    va_list ap;
    va_start(ap, fmt);
    vsnprintf(buf, sizeof buf, fmt, ap);
    va_end(ap);
    dprintf(1, "KEL-GUEST %s\n", buf);
}

void check(bool ok, const char* name, const std::string& detail) {
    if (!ok) ++g_failed;
    line("%s %s: %s", ok ? "ok" : "FAIL", name, detail.c_str());
}

std::string fehler() {
    char m[512];
    const int code = KEL_get_Fehler(m, sizeof m);
    return "code " + std::to_string(code) + (code ? std::string(" \"") + m + "\"" : "");
}

bool contains(const std::string& s, const char* part) { return s.find(part) != std::string::npos; }

// A fresh hardware backend with this KEL_PORT and the library as after
// loading and KEL_Init.
void use_port(const char* kel_port, int32_t com) {
    setenv("KEL_PORT", kel_port, 1);
    platform::install(nullptr);
    KEL_Init();
    KEL_set_Com(&com);
}

double seconds_since(const timespec& t0) {
    timespec t1;
    clock_gettime(CLOCK_MONOTONIC, &t1);
    return (t1.tv_sec - t0.tv_sec) + (t1.tv_nsec - t0.tv_nsec) / 1e9;
}

// Sends a tag at 9600 baud 8N1, so that the host can tell the phases
// apart in what a port sent.
void marker(const std::string& tag) {
    Setup_9600();
    for (char c : "<" + tag + ">") {
        Warte_Sendebereit();
        PortOut(Port_Daten, static_cast<uint8_t>(c));
    }
    Warte_Sendebereit();
    // The marker's own bytes leave the transmitter before the next check
    // begins (at most two seconds): a calibration tests the transmitter
    // right after its set-up.
    timespec t0;
    clock_gettime(CLOCK_MONOTONIC, &t0);
    while (!(PortIn(Port_LSR) & 0x40) && seconds_since(t0) < 2.0) {
    }
}

// ---------------------------------------------------------------------

// A user without the right to I/O ports gets code 3, and a real-time
// section that falls back to ordinary scheduling; the process lives on.
void as_non_root() {
    const pid_t child = fork();
    if (child == 0) {
        if (setgroups(0, nullptr) != 0 || setgid(65534) != 0 || setuid(65534) != 0) _exit(90);
        use_port("hw", 2);
        COM_setup(9600, 3);
        const std::string e = fehler();
        check(KEL_get_Fehler(nullptr, 0) == KEL_ERR_PORT && contains(e, "0x2F8") &&
                  contains(e, "Operation not permitted"),
              "non_root_refused", e);
        Interrupts_aus();
        const int inside = sched_getscheduler(0);
        Interrupts_ein();
        const int after = sched_getscheduler(0);
        check(inside == SCHED_OTHER && after == SCHED_OTHER, "non_root_realtime_fallback",
              "policy inside " + std::to_string(inside) + ", after " + std::to_string(after));
        _exit(g_failed);
    }
    int status = 0;
    waitpid(child, &status, 0);
    const bool exited = WIFEXITED(status);
    if (exited) g_failed += WEXITSTATUS(status);
    check(exited && WEXITSTATUS(status) == 0, "non_root_lives",
          exited ? "exit " + std::to_string(WEXITSTATUS(status)) : "killed by signal " + std::to_string(WTERMSIG(status)));
}

long locked_kb() {
    FILE* f = fopen("/proc/self/status", "r");
    long kb = -1;
    char l[256];
    while (f && fgets(l, sizeof l, f))
        if (strncmp(l, "VmLck:", 6) == 0) kb = strtol(l + 6, nullptr, 10);
    if (f) fclose(f);
    return kb;
}

void realtime_section() {
    use_port("hw", 2);
    Interrupts_aus();
    sched_param p{};
    sched_getparam(0, &p);
    const int inside = sched_getscheduler(0);
    const long locked = locked_kb();
    Interrupts_ein();
    const int after = sched_getscheduler(0);
    const long unlocked = locked_kb();
    check(inside == SCHED_FIFO && p.sched_priority == sched_get_priority_max(SCHED_FIFO) && locked > 0 &&
              after == SCHED_OTHER && unlocked == 0,
          "realtime",
          "inside policy " + std::to_string(inside) + " priority " + std::to_string(p.sched_priority) +
              " locked " + std::to_string(locked) + " kB; after policy " + std::to_string(after) + " locked " +
              std::to_string(unlocked) + " kB");
}

// Ports that the kernel's serial driver holds are refused, naming the
// holder; nothing is written to them.
void held_ports() {
    use_port("hw", 1);
    COM_setup(9600, 3);
    std::string e = fehler();
    check(KEL_get_Fehler(nullptr, 0) == KEL_ERR_PORT && contains(e, "/dev/ttyS0, the kernel console"),
          "held_console", e);

    const int fd = open("/dev/ttyS1", O_RDWR | O_NOCTTY | O_NONBLOCK);
    use_port("hw", 2);
    COM_setup(9600, 3);
    e = fehler();
    check(fd >= 0 && KEL_get_Fehler(nullptr, 0) == KEL_ERR_PORT &&
              contains(e, "/dev/ttyS1, held open by process 1"),
          "held_process", e);
    if (fd >= 0) close(fd);
}

struct BaudCase {
    uint16_t code;
    uint16_t divisor;
};
const BaudCase kBauds[] = {{115, 1},    {600, 192},  {1200, 96},  {2400, 48}, {4800, 24}, {9600, 12},
                           {19200, 6},  {38400, 3},  {57600, 2},  {300, 12},  {0, 12}};

// COM_setup at every baud code, read back from the UART: line control,
// divisor, interrupts off, FIFOs off, and the channel lines untouched.
void setup_readback(const char* name, const char* kel_port, int32_t com) {
    use_port(kel_port, com);
    const uint16_t b = COM_Basis();
    std::string bad;
    int mismatches = 0;
    Setup_9600();
    Waehle_Kanal(2);
    for (const auto& c : kBauds) {
        for (uint16_t lcr : {uint16_t{3}, uint16_t{2}}) {
            COM_setup(c.code, lcr);
            if (KEL_get_Fehler(nullptr, 0) != 0) {
                bad += " COM_setup(" + std::to_string(c.code) + "): " + fehler();
                continue;
            }
            const uint8_t got_lcr = PortIn(b + uart::LCR);
            const uint8_t ier = PortIn(b + uart::IER);
            const uint8_t iir = PortIn(b + uart::IIR);
            const uint8_t mcr = PortIn(b + uart::MCR);
            PortOut(b + uart::LCR, static_cast<uint8_t>(lcr | uart::LCR_DLAB));
            const unsigned divisor = PortIn(b + uart::DLL) | (PortIn(b + uart::DLM) << 8);
            PortOut(b + uart::LCR, static_cast<uint8_t>(lcr));
            if ((got_lcr != lcr || ier != 0 || (iir & 0xC0) != 0 || mcr != 2 || divisor != c.divisor) &&
                ++mismatches <= 2) {
                char m[160];
                snprintf(m, sizeof m, " [code %u lcr %u: LCR %u IER %u IIR 0x%02X MCR %u divisor %u, expected %u]",
                         c.code, lcr, got_lcr, ier, iir, mcr, divisor, c.divisor);
                bad += m;
            }
        }
    }
    if (mismatches > 2) bad += " and " + std::to_string(mismatches - 2) + " more";
    check(bad.empty(), (std::string("setup_readback_") + name).c_str(),
          bad.empty() ? std::to_string(std::size(kBauds)) + " baud codes x 2 line formats read back" : bad);
    marker(std::string(name) + " setup");
}

// The array the host expects on the line: 23, 1 and 65 carrier periods,
// twice.
const int32_t kIrArray[] = {2, 600, 560, 14, 1000, 1690, 300, 0};
constexpr double kIrLastDeadlineS = (600 + 560 + 14 + 1000 + 1690 + 300) / 1e6;

void ir_send(const char* name) {
    marker(std::string(name) + " ir");
    int32_t befehl[801] = {};
    std::copy(std::begin(kIrArray), std::end(kIrArray), befehl);
    KEL_set_IR_Sendekanal(3);
    timespec t0;
    clock_gettime(CLOCK_MONOTONIC, &t0);
    const int32_t r = KEL_IR_Senden(befehl);
    const double took = seconds_since(t0);
    const std::string e = fehler();
    const uint16_t b = COM_Basis();
    const uint8_t lcr = PortIn(b + uart::LCR);
    const uint8_t iir = PortIn(b + uart::IIR);
    const uint8_t mcr = PortIn(b + uart::MCR);
    char m[200];
    snprintf(m, sizeof m, "result %d, %s, %.3f s, LCR %u IIR 0x%02X MCR %u", r, e.c_str(), took, lcr, iir, mcr);
    // 115200 baud 7N1 left behind, FIFOs on, channel 3 on DTR and RTS; the
    // pauses are waited on the clock, so two repetitions take at least
    // twice the last deadline.
    check(r == 1 && KEL_get_Fehler(nullptr, 0) == 0 && lcr == 2 && (iir & 0xC0) == 0xC0 && mcr == 3 &&
              took >= 2 * kIrLastDeadlineS,
          (std::string("ir_send_") + name).c_str(), m);
}

void calibration(const char* name) {
    marker(std::string(name) + " cal");
    int32_t runs = -1, spread = -1, mean = -1;
    char text[100];
    timespec t0;
    clock_gettime(CLOCK_MONOTONIC, &t0);
    const int32_t r = KEL_Bestimme_Drehzahl(&runs, &spread, &mean, text, sizeof text);
    const double took = seconds_since(t0);
    const int32_t code = KEL_get_Fehler(nullptr, 0);  // before the getters clear it
    const std::string message = fehler();
    const int32_t dreh = KEL_get_Drehungen(), anfr = KEL_get_Anfragen();
    char m[300];
    snprintf(m, sizeof m, "result %d runs=%d spread %d meancount %d text \"%s\" Drehungen %d Anfragen %d, %.2f s, %s",
             r, runs, spread, mean, text, dreh, anfr, took, message.c_str());
    // The emulated UART empties its transmitter at once, so no byte time
    // can be measured: after one sampler run the call refuses it as no
    // UART (" *COM ? ", code 3, the settings kept); a full calibration
    // must give plausible figures. It never hangs.
    const bool refused = r == -1 && strcmp(text, " *COM ? ") == 0 && code == KEL_ERR_PORT &&
                         contains(message, "no UART answers at COM") && dreh == 95000 && anfr == 700000;
    const bool warned = r == 0 && strcmp(text, "** Achtung: Iterationen < 3 **") == 0 && runs >= 0 && runs < 3 &&
                        code == 0;
    const bool measured = r >= 3 && r <= 30 && runs == r && text[0] == 0 && dreh > 0 && anfr > 0 && code == 0;
    check(refused || warned || measured, (std::string("calibration_") + name).c_str(), m);
    marker(std::string(name) + " end");
}

// The process holds the right to the eight registers of each port it
// used, and to nothing else: a read one past them, or of the standard
// address of a port that was moved, stops a child with SIGSEGV.
void ioperm_scope() {
    struct Case {
        uint16_t allowed, forbidden;
        const char* what;
    } cases[] = {
        {0xE807, 0xE808, "one past the moved COM5"},
        {0xE800, 0x2F0, "COM5's standard address"},
        {0x2F8, 0x3F8, "COM1, held by the kernel console"},
        {0x2FF, 0x2F7, "one below COM2"},
    };
    std::string bad;
    for (const auto& c : cases) {
        int pipefd[2];
        if (pipe(pipefd) != 0) return;
        const pid_t child = fork();
        if (child == 0) {
            close(pipefd[0]);
            (void)inb(c.allowed);
            (void)!write(pipefd[1], "1", 1);
            (void)inb(c.forbidden);
            _exit(0);
        }
        close(pipefd[1]);
        char got = 0;
        (void)!read(pipefd[0], &got, 1);
        close(pipefd[0]);
        int status = 0;
        waitpid(child, &status, 0);
        if (got != '1' || !WIFSIGNALED(status) || WTERMSIG(status) != SIGSEGV) {
            char m[160];
            snprintf(m, sizeof m, " [%s: read of 0x%X %s, read of 0x%X %s]", c.what, c.allowed,
                     got == '1' ? "allowed" : "refused", c.forbidden,
                     WIFSIGNALED(status) ? strsignal(WTERMSIG(status)) : "allowed");
            bad += m;
        }
    }
    check(bad.empty(), "ioperm_scope", bad.empty() ? "only the eight registers of each used port" : bad);
}

void mount_system() {
    mkdir("/proc", 0755);
    mkdir("/sys", 0755);
    mkdir("/dev", 0755);
    mount("proc", "/proc", "proc", 0, nullptr);
    mount("sysfs", "/sys", "sysfs", 0, nullptr);
    mount("devtmpfs", "/dev", "devtmpfs", 0, nullptr);
    const int fd = open("/dev/console", O_RDWR | O_NOCTTY);
    if (fd >= 0) {
        dup2(fd, 0);
        dup2(fd, 1);
        dup2(fd, 2);
        if (fd > 2) close(fd);
    }
}

}  // namespace

int main() {
    if (getpid() == 1) mount_system();
    timespec t0;
    clock_gettime(CLOCK_MONOTONIC, &t0);
    line("start");
    std::string arr = "ir_array";
    for (int32_t v : kIrArray) {
        arr += ' ';
        arr += std::to_string(v);
    }
    line("%s", arr.c_str());

    as_non_root();  // first: before this process holds any I/O right
    realtime_section();
    held_ports();

    setup_readback("com2", "hw", 2);
    ir_send("com2");
    calibration("com2");

    setup_readback("com5", "hw:com5=0xE800", 5);
    ir_send("com5");
    setup_readback("auto5", "hw:auto", 5);
    setup_readback("auto6", "hw:auto", 6);

    ioperm_scope();

    char m[80];
    snprintf(m, sizeof m, "end failed=%d seconds=%.1f", g_failed, seconds_since(t0));
    line("%s", m);
    if (getpid() == 1) {
        sync();
        reboot(RB_POWER_OFF);
    }
    return g_failed ? 1 : 0;
}
