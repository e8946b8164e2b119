/* SPDX-License-Identifier: GPL-2.0-or-later */
// A small timed model of a deck on the wire bus, on the scripted backend's
// read and write hooks, for the wire-bus unit tests.
//
// Time is counted in busy-loop turns: every port access takes access_turns,
// and the library's own Warte loops add their turns. The box connects the
// deck's lines only while MCR selects the deck's channel.
//
// Sony: 8-byte telegrams of byte slots, then a gap. Every slot's start is a
// CTS change, and its data bits change CTS again 4 cells later; the byte is
// received 10 bit cells after the start, inverted as the UART sees the bus. A byte the host writes while a slot runs is wired onto
// the bus from the bit cell it starts in: the deck reads (host frame shl c)
// or its own byte. The deck obeys 0x18 and a command byte in slots 0 and 1.
//
// Panasonic: seven blocks of 16 runs (a long run, then 8 data runs with 7
// clock runs between them) and a gap run; every run starts with a DSR
// change, CTS low through a data run is a 1. The deck reads the host's
// break level in the middle of each data run: a block that reads other
// than all ones carries a command byte.
#pragma once

#include <array>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <vector>

#include "fake_backend.h"

namespace kel::test {

struct WireLine {
    enum class Make { None, Sony, Panasonic };

    explicit WireLine(FakeState& fake);

    // ---- Box and time ----
    Make make = Make::None;
    int32_t deck_channel = 1;
    uint16_t base = 0x3F8;
    int64_t access_turns = 1;
    // The deck sends nothing from this time on (-1: never).
    int64_t quiet_from = -1;
    int64_t now() const;

    // ---- Deck state ----
    uint8_t status = 6;   // Sony: the status byte; Panasonic: byte 4
    int32_t fields = 0;   // time code of the next telegram, fields at 50 a second
    // Command byte -> the status it leads to, after `accept` telegrams
    // (Sony) or blocks (Panasonic) that carried it; shown from the next
    // telegram on.
    std::map<uint8_t, uint8_t> commands;
    int accept = 1;

    // ---- Sony timing ----
    int64_t bit = 10;    // one bit cell
    int64_t slot = 110;  // one byte slot; its byte is received after 10 cells
    int64_t gap = 300;   // after slot 7
    int64_t period() const { return 8 * slot + gap; }
    // Bytes of telegram k; the default carries status, kind 3 or 4 in
    // turn and the time code.
    std::function<std::array<uint8_t, 8>(int64_t k)> telegram;
    // Bus bytes the deck sees in the slot of the next host writes, in place
    // of the wired sum.
    std::deque<uint8_t> slot_bytes;

    struct SonyTelegram {
        int64_t start;
        std::array<uint8_t, 8> bytes;  // as the deck sent them
        int host_slot0 = -1;           // bus byte of slots 0 and 1 with a host byte in
        int host_slot1 = -1;
    };
    std::vector<SonyTelegram> sony_log;
    // Telegrams whose last byte has been received by now.
    int64_t sony_telegrams_done() const;

    // ---- Panasonic timing ----
    int64_t long_run = 30, data_run = 10, clock_run = 4, gap_run = 200;
    std::array<uint8_t, 3> head = {0x5A, 0xC3, 0x96};  // bytes 1 to 3
    // Changes bytes 1 to 7 (entries 1 to 7) of telegram k before it is sent.
    std::function<void(int64_t k, std::array<uint8_t, 8>& bytes)> pana_bytes;

    struct PanaBlock {
        int64_t telegram;
        int block;     // 1 to 7
        uint8_t read;  // the host bits the deck read, 0xFF for none
    };
    std::vector<PanaBlock> pana_blocks;
    int64_t pana_telegrams_started = 0;

private:
    FakeState& fake_;
    int64_t accesses_ = 0;
    int selected_ = 0;
    bool dlab_ = false;
    bool brk_ = false;
    // UART side.
    bool dcts_ = false, ddsr_ = false, dr_ = false;
    uint8_t rbr_ = 0xFF;
    // Sony progress: the next byte (global index) and how far it has come:
    // 0 not started, 1 started, 2 its data bits changed CTS.
    int64_t next_byte_ = 0;
    int phase_ = 0;
    std::map<int64_t, std::pair<int64_t, uint8_t>> host_writes_;  // byte -> (offset, value)
    int accepted_ = 0;
    int pending_status_ = -1;
    // Panasonic progress.
    struct Run {
        int64_t length;
        bool cts;
        int data_bit;  // 7..0, or -1 for long, clock and gap runs
    };
    std::vector<Run> runs_;
    size_t run_ = 0;
    int64_t run_start_ = 0;
    bool sampled_ = false;
    bool dsr_ = false;
    uint8_t block_bits_ = 0;
    int block_ = 0;
    bool pana_begun_ = false;

    void advance(int64_t t);
    void advance_sony(int64_t t);
    void advance_pana(int64_t t);
    void begin_pana_telegram();
    uint8_t read(uint16_t a);
    void write(uint16_t a, uint8_t v);
    bool quiet(int64_t t) const { return quiet_from >= 0 && t >= quiet_from; }
    std::array<uint8_t, 8> sony_bytes(int64_t k);
};

}  // namespace kel::test
