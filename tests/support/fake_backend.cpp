// SPDX-License-Identifier: GPL-2.0-or-later
#include "fake_backend.h"

#include <memory>

namespace kel::test {
namespace {

class FakeBackend final : public platform::Backend {
public:
    FakeState state;

    uint8_t port_in(uint16_t a) override {
        uint8_t v;
        if (state.on_read) {
            v = state.on_read(a);
        } else {
            auto it = state.scripted.find(a);
            if (it != state.scripted.end() && !it->second.empty()) {
                v = it->second.front();
                it->second.pop_front();
            } else {
                auto f = state.fallback.find(a);
                v = f == state.fallback.end() ? 0 : f->second;
            }
        }
        state.log.push_back({Access::In, a, v});
        return v;
    }
    void port_out(uint16_t a, uint8_t v) override {
        state.log.push_back({Access::Out, a, v});
        if (state.on_write) state.on_write(a, v);
    }
    void interrupts_off() override { state.log.push_back({Access::IrqOff, 0, 0}); }
    void interrupts_on() override { state.log.push_back({Access::IrqOn, 0, 0}); }
    int64_t counter() override {
        const int64_t c = state.counter;
        state.counter += state.counter_step;
        return c;
    }
    int64_t frequency() override { return state.frequency; }
    void turns(int64_t n) override {
        state.turns += n;
        if (state.log_turns) state.log.push_back({Access::Turns, 0, n});
    }
};

}  // namespace

std::vector<Access> FakeState::writes() const {
    std::vector<Access> w;
    for (const auto& a : log)
        if (a.kind == Access::Out) w.push_back(a);
    return w;
}

size_t FakeState::reads_of(uint16_t address) const {
    size_t n = 0;
    for (const auto& a : log)
        if (a.kind == Access::In && a.address == address) ++n;
    return n;
}

FakeState& install_fake() {
    auto b = std::make_unique<FakeBackend>();
    FakeState& s = b->state;
    platform::install(std::move(b));
    return s;
}

void uninstall() { platform::install(nullptr); }

}  // namespace kel::test
