// SPDX-License-Identifier: GPL-2.0-or-later
// Calls from more than one thread: each thread's right to the port, one
// backend for all, and a second call while one is running. The overlaps
// are made certain by backends that stop inside a port access until the
// test lets them go, so nothing here depends on timing.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

#include "errors.h"
#include "fake_port_io.h"
#include "kel_dll.h"
#include "library_state.h"
#include "platform/platform.h"
#include "settings.h"

using namespace kel;

namespace {

// One thread waits until another opens the gate.
class Gate {
public:
    void open() {
        const std::lock_guard<std::mutex> l(m_);
        open_ = true;
        cv_.notify_all();
    }
    void wait() {
        std::unique_lock<std::mutex> l(m_);
        cv_.wait(l, [&] { return open_; });
    }

private:
    std::mutex m_;
    std::condition_variable cv_;
    bool open_ = false;
};

// A backend on which every read answers 0 and the first read of one
// address stops inside the access until the test releases it.
class HeldBackend final : public platform::Backend {
public:
    explicit HeldBackend(uint16_t held) : held_(held) {}
    Gate entered, release;
    std::atomic<int64_t> accesses{0};

    uint8_t port_in(uint16_t address) override {
        ++accesses;
        if (address == held_ && !stopped_.exchange(true)) {
            entered.open();
            release.wait();
        }
        return 0;
    }
    void port_out(uint16_t, uint8_t) override { ++accesses; }
    void interrupts_off() override {}
    void interrupts_on() override {}
    int64_t counter() override { return ticks_ += 10; }
    int64_t frequency() override { return 10'000'000; }
    void turns(int64_t) override {}

private:
    uint16_t held_;
    std::atomic<bool> stopped_{false};
    std::atomic<int64_t> ticks_{0};
};

std::string fehler() {
    char buf[256];
    KEL_get_Fehler(buf, sizeof buf);
    return buf;
}

}  // namespace

// ---- A second call while one runs ----

// A learn is running on another thread, stopped at its first read of the
// receiver line. Every export that uses the port, the shared buffers or
// the settings fails at once with code 5 and touches nothing; the
// time-code and text exports go on working.
TEST(Overlap, SecondCallFailsAtOnceWithCode5WhileOneRuns) {
    test::reset_library_state();
    auto owned = std::make_unique<HeldBackend>(0x3F8 + 6);  // MSR of COM1
    HeldBackend& backend = *owned;
    platform::install(std::move(owned));
    KEL_Init();
    KEL_set_values(1, 1000, 1000, 10, 80, 2, 0, 0, 50, 0);  // a short learn once released
    const TWerte before = Werte;

    int32_t learned[KEL_IR_SLOTS] = {};
    int32_t learn_result = -1, learn_code = -1;
    std::thread learner([&] {
        learn_result = KEL_IR_Lernen_pfiffig(learned);
        learn_code = KEL_get_Fehler(nullptr, 0);
    });
    backend.entered.wait();
    const int64_t accesses = backend.accesses;

    int32_t v = 7, runs = 77, spread = 77, meancount = 77;
    uint8_t cts = 9, dsr = 9, rxd = 9;
    char text[16] = "x";
    int32_t befehl[KEL_IR_SLOTS];
    std::memset(befehl, 0x55, sizeof befehl);
    befehl[0] = 1;
    befehl[1] = 600;
    befehl[2] = 0;
    TWerte w;
    std::memset(&w, 0x55, sizeof w);
    TZeit zeit{'x', 1, 2, 3, 4};
    struct Case {
        const char* name;
        std::function<int64_t()> call;  // void exports give 0
    };
    const Case cases[] = {
        {"KEL_Init", [] { return KEL_Init(); }},
        {"KEL_set_values", [] { return KEL_set_values(2, 2, 2, 2, 2, 1, 2, 2, 2, 2); }},
        {"KEL_get_values", [&] { return KEL_get_values(&w); }},
        {"KEL_set_Com", [&] { return KEL_set_Com(&v); }},
        {"KEL_set_Drehungen", [&] { return KEL_set_Drehungen(&v); }},
        {"KEL_set_Anfragen", [&] { return KEL_set_Anfragen(&v); }},
        {"KEL_set_IR_Sendekanal", [] { return KEL_set_IR_Sendekanal(3); }},
        {"KEL_get_Drehungen", [] { return KEL_get_Drehungen(); }},
        {"KEL_get_Anfragen", [] { return KEL_get_Anfragen(); }},
        {"COM_setup", [] { return COM_setup(9600, 3), 0; }},
        {"Setup_9600", [] { return Setup_9600(), 0; }},
        {"Set_RTS_DTR", [] { return Set_RTS_DTR(1, 1), 0; }},
        {"Waehle_Kanal", [] { return Waehle_Kanal(0); }},
        {"Get_CTS_DSR_RxD", [&] { return Get_CTS_DSR_RxD(&cts, &dsr, &rxd), 0; }},
        {"Warte", [] { return Warte(1000), 0; }},
        {"Warte_ms", [] { return Warte_ms(1), 0; }},
        {"KEL_Bestimme_Drehzahl",
         [&] { return KEL_Bestimme_Drehzahl(&runs, &spread, &meancount, text, sizeof text); }},
        {"KEL_Bestimme_Drehzahl_solo", [] { return KEL_Bestimme_Drehzahl_solo(); }},
        {"KEL_IR_Senden", [&] { return KEL_IR_Senden(befehl); }},
        {"KEL_IR_Lernen",
         [&] { return KEL_IR_Lernen(befehl, text, sizeof text, text, sizeof text, text, sizeof text, 1, ""); }},
        {"KEL_IR_Lernen_pur", [&] { return KEL_IR_Lernen_pur(befehl); }},
        {"KEL_IR_Lernen_pfiffig", [&] { return KEL_IR_Lernen_pfiffig(befehl); }},
        {"Update_Zaehler",
         [&] { return Update_Zaehler(1, &zeit, text, sizeof text, text, sizeof text, &cts), 0; }},
        {"Warte_exact", [] { return Warte_exact(1, 100), 0; }},
        // The deck commands fail with -1.
        {"Sende_Draht_Befehl", [] { return Sende_Draht_Befehl(1, 1) + 1; }},
        {"UART_Messroutine", [] { return UART_Messroutine(5) + 1; }},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(c.call(), 0) << c.name;
        EXPECT_EQ(KEL_get_Fehler(nullptr, 0), KEL_ERR_BUSY) << c.name;
        EXPECT_EQ(fehler(), "another call of the library is running") << c.name;
    }
    EXPECT_EQ(backend.accesses, accesses) << "a refused call reached the port";
    EXPECT_EQ(std::memcmp(&Werte, &before, sizeof before), 0) << "a refused call changed the settings";
    EXPECT_EQ(v, 7);
    EXPECT_EQ(w.Com, 0x55555555);
    EXPECT_EQ(runs, 77);
    EXPECT_EQ(cts, 9);
    EXPECT_STREQ(text, "x");
    EXPECT_EQ(befehl[3], 0x55555555) << "a refused learn wrote the array";
    EXPECT_EQ(zeit.Vorzeichen, 'x') << "a refused status query wrote the time code";

    // Free all the while: they use no port, no shared buffer and write no
    // setting.
    char out[32];
    EXPECT_EQ(Str2ZInt("1:00", 1), 3000);
    EXPECT_EQ(KEL_get_Fehler(nullptr, 0), 0);
    EXPECT_EQ(incZString("0:00:01.00", out, sizeof out), 11);
    EXPECT_STREQ(out, " 0:00:01.01");
    EXPECT_EQ(Str2I("a 12 b 34", 2), 34);
    EXPECT_EQ(Befehl("play;fast", out, sizeof out), 4);
    EXPECT_EQ(KEL_Addiere(2, 3), 5);
    EXPECT_EQ(KEL_get_Fehler(nullptr, 0), 0);

    backend.release.open();
    learner.join();
    EXPECT_EQ(learn_code, 0) << "the running call was not disturbed";
    EXPECT_EQ(learn_result, 0) << "no signal came: a time-out";
    EXPECT_EQ(learned[0], 1);

    // Once it has ended, the next call goes ahead.
    EXPECT_EQ(KEL_set_Drehungen(&v), 1);
    EXPECT_EQ(KEL_get_Fehler(nullptr, 0), 0);
    EXPECT_EQ(KEL_get_Drehungen(), 7);
    platform::install(nullptr);
}

// A call that fails gives the library back: the next one, on another
// thread, runs.
TEST(Overlap, FailedCallEndsItsTurn) {
    test::reset_library_state();
    platform::install(std::make_unique<HeldBackend>(0));
    KEL_Init();
    Set_RTS_DTR(1, 1);  // before any set-up: code 3
    ASSERT_EQ(KEL_get_Fehler(nullptr, 0), KEL_ERR_PORT);
    int32_t code = -1;
    std::thread other([&] {
        Setup_9600();
        code = KEL_get_Fehler(nullptr, 0);
    });
    other.join();
    EXPECT_EQ(code, 0);
    platform::install(nullptr);
}

// ---- One backend ----

namespace {

struct MakerState {
    std::mutex m;
    std::condition_variable cv;
    int calls = 0;
    bool release = false;
} g_maker;

// Makes a backend; the first call stops until the test releases it.
std::unique_ptr<platform::Backend> slow_maker(const std::string&) {
    std::unique_lock<std::mutex> l(g_maker.m);
    const int call = ++g_maker.calls;
    g_maker.cv.notify_all();
    if (call == 1) g_maker.cv.wait(l, [] { return g_maker.release; });
    return std::make_unique<HeldBackend>(0);
}

}  // namespace

// Two threads come to the first port access together: one backend is made
// and both use it (two made, one of them dropped under the other's feet,
// was a use after free).
TEST(Backend, ThreadsAtTheFirstUseShareOneBackend) {
    platform::install(nullptr);
    const platform::BackendMaker old = platform::set_backend_maker(slow_maker);
    platform::Backend* a = nullptr;
    platform::Backend* b = nullptr;
    std::thread first([&] { a = &platform::current(); });
    {
        std::unique_lock<std::mutex> l(g_maker.m);
        g_maker.cv.wait(l, [] { return g_maker.calls == 1; });
    }
    std::thread second([&] { b = &platform::current(); });
    {
        // The second thread must not make a backend of its own; it is
        // given time to try before the first is let go. (Should it be
        // slow to start, the test passes without having tried.)
        std::unique_lock<std::mutex> l(g_maker.m);
        g_maker.cv.wait_for(l, std::chrono::milliseconds(300), [] { return g_maker.calls > 1; });
        g_maker.release = true;
        g_maker.cv.notify_all();
    }
    first.join();
    second.join();
    EXPECT_EQ(g_maker.calls, 1);
    EXPECT_EQ(a, b);
    EXPECT_EQ(a, &platform::current());
    platform::set_backend_maker(old);
    platform::install(nullptr);
}

// ---- Port rights per thread (real hardware) ----

// The kernel grants I/O ports to the thread that asks. A thread that
// already existed when another one opened COM1 must ask for itself before
// its first access, or the access kills the process.
TEST(HardwarePort, EveryThreadAsksForThePortBeforeItsFirstAccess) {
    test::reset_library_state();
    auto io = std::make_shared<test::FakePortIoState>();
    platform::install(platform::make_hardware_backend(test::make_fake_port_io(io)));
    KEL_Init();

    Gate go;
    int32_t code = -1;
    std::thread reader([&] {
        go.wait();
        uint8_t cts, dsr, rxd;
        Get_CTS_DSR_RxD(&cts, &dsr, &rxd);
        Get_CTS_DSR_RxD(&cts, &dsr, &rxd);
        code = KEL_get_Fehler(nullptr, 0);
    });
    COM_setup(9600, 3);  // this thread opens COM1
    ASSERT_EQ(KEL_get_Fehler(nullptr, 0), 0) << fehler();
    go.open();
    reader.join();
    EXPECT_EQ(code, 0);
    EXPECT_EQ(io->faults, 0) << "a thread reached the port without its grant";
    EXPECT_EQ(io->grants, 2) << "each thread asks once";
    platform::install(nullptr);
}
