/* SPDX-License-Identifier: GPL-2.0-or-later */
#pragma once

namespace kel::test {
// Puts the library's globals back to their state at load (all zero), as
// each test expects a freshly loaded library.
void reset_library_state();
}
