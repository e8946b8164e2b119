/* SPDX-License-Identifier: GPL-2.0-or-later */
// A test fixture with a deck on the wire bus: the scripted backend with
// the line model on its hooks, the port of COM1 set up, the log cleared.
// One turn of the busy loop and one port access take the same time; a
// model millisecond is Drehungen = 100 turns, a second Anfragen = 40000
// polls.
#pragma once

#include <gtest/gtest.h>

#include <memory>

#include "fake_fixture.h"
#include "kel_dll.h"
#include "port.h"
#include "wire_line.h"

namespace kel::test {

class OnWireLine : public OnFakeBackend {
protected:
    void SetUp() override {
        OnFakeBackend::SetUp();
        KEL_set_values(1, 100, 40000, 10, 80, 2, 0, 0, 50, 0);
        setup_9600();
        line = std::make_unique<WireLine>(*fake);
        fake->log.clear();
    }
    void TearDown() override {
        OnFakeBackend::TearDown();
        line.reset();
    }
    // Sets a deck of the make on channel 1.
    WireLine& deck(WireLine::Make make) {
        line->make = make;
        return *line;
    }
    std::unique_ptr<WireLine> line;
};

}  // namespace kel::test
