/* SPDX-License-Identifier: GPL-2.0-or-later */
// A test fixture on the scripted backend: a freshly loaded library with
// KEL_Init done, and the backend's state at hand.
#pragma once

#include <gtest/gtest.h>

#include "fake_backend.h"
#include "kel_dll.h"
#include "library_state.h"

namespace kel::test {

class OnFakeBackend : public ::testing::Test {
protected:
    void SetUp() override {
        reset_library_state();
        fake = &install_fake();
        KEL_Init();
    }
    void TearDown() override { uninstall(); }
    FakeState* fake = nullptr;
};

}  // namespace kel::test
