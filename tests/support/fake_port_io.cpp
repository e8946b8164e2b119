// SPDX-License-Identifier: GPL-2.0-or-later
#include "fake_port_io.h"

namespace kel::test {
namespace {

class FakePortIo final : public platform::PortIo {
public:
    explicit FakePortIo(std::shared_ptr<FakePortIoState> s) : s_(std::move(s)) {}

    int grant(uint16_t base, unsigned n) override {
        const std::lock_guard<std::mutex> l(s_->lock);
        ++s_->grants;
        if (s_->refuse != 0) return s_->refuse;
        for (unsigned i = 0; i < n; i += 8) s_->granted.insert({std::this_thread::get_id(), base + i});
        return 0;
    }
    uint8_t in(uint16_t address) override {
        const std::lock_guard<std::mutex> l(s_->lock);
        if (!allowed(address)) return 0xFF;
        return s_->read_value;
    }
    void out(uint16_t address, uint8_t value) override {
        const std::lock_guard<std::mutex> l(s_->lock);
        if (allowed(address)) s_->outs.push_back({address, value});
    }

private:
    bool allowed(uint16_t address) {
        const uint16_t base = address & ~uint16_t{7};
        if (s_->granted.count({std::this_thread::get_id(), base}) != 0) return true;
        ++s_->faults;
        return false;
    }
    std::shared_ptr<FakePortIoState> s_;
};

}  // namespace

std::unique_ptr<platform::PortIo> make_fake_port_io(std::shared_ptr<FakePortIoState> state) {
    return std::make_unique<FakePortIo>(std::move(state));
}

}  // namespace kel::test
