// How well transport commands land on the virtual decks.
//
// Sony: for bus latencies from 0 to 150 us, bus jitter 0, 10 and 30 us and
// three PC speeds, the share of command telegrams in which the deck read
// exactly 0x18 and the command byte, without measuring (Bitversatz 0) and
// after UART_Messroutine(5); then, with the measured delays, the most
// telegrams any command of the table took on a deck that obeys the first
// telegram it reads (goal: at most 2 beyond that one).
// Panasonic: the same share of passes whose block the deck read as the
// command byte, and the most passes any command took.
//
//   build/bench/deck_command_quality [quick]
//
// A plain program; "quick" runs one PC speed only.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "../sim/sim.h"
#include "../tests/support/deck_log.h"
#include "errors.h"
#include "kel_dll.h"
#include "platform/platform.h"
#include "settings.h"
#include "wirebus.h"

using kel::test::Telegram;

namespace {

struct Speed {
    int64_t reads_per_s, turns_per_ms;
};

std::string log_path() { return "/tmp/kel_deck_command_" + std::to_string(getpid()) + ".log"; }

void start(const std::string& options, const Speed& speed) {
    std::remove(log_path().c_str());
    kel::platform::install(nullptr);
    kel::platform::install(kel::sim::make_backend(options + ",reads_per_s=" + std::to_string(speed.reads_per_s) +
                                                  ",turns_per_ms=" + std::to_string(speed.turns_per_ms) +
                                                  ",deck_log=" + log_path()));
    Setup_9600();
}

void query(int32_t channel) {
    TZeit z{};
    char make[16], text[16];
    uint8_t running;
    Update_Zaehler(channel, &z, make, sizeof make, text, sizeof text, &running);
}

void set_delays(const Speed& speed, int32_t b1, int32_t b2) {
    KEL_set_values(1, static_cast<int32_t>(speed.turns_per_ms), static_cast<int32_t>(speed.reads_per_s), 10, 80, 2,
                   b1, b2, 50, 0);
}

// Share of command telegrams (Sony) or passes (Panasonic) in which the
// deck read exactly what was sent, over one command that the deck never
// obeys, so that it is repeated for its whole budget.
struct Share {
    int exact = 0, sent = 0;
    bool failed = false;
};

Share landing_share(bool sony, const std::string& bus, const Speed& speed, bool measure, int32_t& b1, int32_t& b2) {
    Share s;
    start(std::string("deck1=") + (sony ? "sony,deck1_status=2" : "panasonic") + ",deck1_accept=100" + bus, speed);
    set_delays(speed, measure ? b1 : 0, measure ? b2 : 0);
    query(1);
    if (sony && measure && b1 == 0 && b2 == 0) {
        if (UART_Messroutine(5) != 1 || kel::error_code() != 0) {
            s.failed = true;
            return s;
        }
        b1 = kel::Werte.Bitversatz_1;
        b2 = kel::Werte.Bitversatz_2;
    }
    const int32_t r = Sende_Draht_Befehl(1, 1);
    if (kel::error_code() != 0) {
        s.failed = true;
        return s;
    }
    s.sent = r == -3 ? 90 : r == -13 ? 91 : r;
    const char* want = sony ? "1834" : "FF0AFFFFFFFFFF";  // Panasonic: block 2 of 7
    for (const Telegram& t : kel::test::read_deck_log(log_path()))
        if (t.host == want) ++s.exact;
    return s;
}

// The most telegrams or passes any command of the table took on a deck
// that obeys the first one it reads; -1 when one did not arrive.
int worst_command(bool sony, const std::string& bus, const Speed& speed, int32_t b1, int32_t b2) {
    struct Case {
        int32_t command;
        int sony_from, pana_from;
    } cases[] = {{1, 2, 0x10},  {2, 6, 0x18}, {3, 6, 0x18}, {4, 6, 0x18},  {5, 2, 0x10},  {6, 2, 0x10},
                 {7, 6, 0x18},  {8, 6, 0x18}, {9, 6, 0x18}, {12, 6, 0x18}, {13, 2, 0x10}, {14, 2, 0x10}};
    int worst = 0;
    for (const Case& c : cases) {
        start(std::string("deck1=") + (sony ? "sony" : "panasonic") + ",deck1_status=" +
                  std::to_string(sony ? c.sony_from : c.pana_from) + bus,
              speed);
        set_delays(speed, b1, b2);
        query(1);
        const int32_t r = Sende_Draht_Befehl(1, c.command);
        if (kel::error_code() != 0 || r < 1) {
            std::fprintf(stderr, "command %d on %s: result %d, error %d %s\n", c.command, sony ? "sony" : "panasonic", r,
                         kel::error_code(), kel::error_message().c_str());
            return -1;
        }
        // Commands whose awaited state the deck never shows run their
        // budget; those count by the deck's log instead.
        worst = std::max(worst, static_cast<int>(r));
    }
    return worst;
}

}  // namespace

int main(int argc, char** argv) {
    const bool quick = argc > 1 && std::strcmp(argv[1], "quick") == 0;
    std::vector<Speed> speeds = {{300000, 40000}, {700000, 95000}, {2000000, 400000}};
    if (quick) speeds = {{700000, 95000}};

    std::printf("Sony: share of command telegrams read exactly as 0x18 and the command byte\n\n");
    std::printf("| reads/s | latency us | jitter us | Bitversatz 0 | measured | Bitversatz_1/_2 | most telegrams per command |\n");
    std::printf("|---|---|---|---|---|---|---|\n");
    for (const Speed& speed : speeds)
        for (int latency = 0; latency <= 150; latency += 25)
            for (int jitter : {0, 10, 30}) {
                // The deck's clock runs 40 ppm off the PC's, as two crystals do.
                const std::string bus = ",deck1_ppm=40,bus_latency_us=" + std::to_string(latency) +
                                        ",bus_jitter_us=" + std::to_string(jitter) + ",seed=" +
                                        std::to_string(latency * 7 + jitter + 1);
                int32_t b1 = 0, b2 = 0;
                const Share raw = landing_share(true, bus, speed, false, b1, b2);
                const Share fit = landing_share(true, bus, speed, true, b1, b2);
                const int worst = fit.failed ? -1 : worst_command(true, bus, speed, b1, b2);
                std::printf("| %lld | %d | %d | %d/%d (%.0f %%) | %d/%d (%.1f %%) | %d/%d | %d |%s\n",
                            static_cast<long long>(speed.reads_per_s), latency, jitter, raw.exact, raw.sent,
                            raw.sent ? 100.0 * raw.exact / raw.sent : 0.0, fit.exact, fit.sent,
                            fit.sent ? 100.0 * fit.exact / fit.sent : 0.0, b1, b2, worst,
                            raw.failed || fit.failed ? " (a call failed)" : "");
                std::fflush(stdout);
            }

    std::printf("\nPanasonic: share of passes whose block the deck read as the command byte\n\n");
    std::printf("| reads/s | deck jitter us | share | most passes per command |\n|---|---|---|---|\n");
    for (const Speed& speed : speeds)
        for (int jitter : {0, 10, 30}) {
            const std::string bus = ",deck1_ppm=40,deck_jitter_us=" + std::to_string(jitter) + ",seed=" + std::to_string(jitter + 3);
            int32_t b1 = 0, b2 = 0;
            const Share s = landing_share(false, bus, speed, false, b1, b2);
            const int worst = worst_command(false, bus, speed, 0, 0);
            std::printf("| %lld | %d | %d/%d (%.1f %%) | %d |%s\n", static_cast<long long>(speed.reads_per_s), jitter,
                        s.exact, s.sent, s.sent ? 100.0 * s.exact / s.sent : 0.0, worst,
                        s.failed ? " (a call failed)" : "");
            std::fflush(stdout);
        }
    kel::platform::install(nullptr);
    std::remove(log_path().c_str());
    return 0;
}
