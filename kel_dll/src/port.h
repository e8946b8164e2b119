/* SPDX-License-Identifier: GPL-2.0-or-later */
// UART port access: addresses, line programming, channel lines.
#pragma once

#include <cstdint>

namespace kel {

// 16550 register offsets and the bits the library uses.
namespace uart {
constexpr uint16_t RBR = 0, THR = 0, DLL = 0, IER = 1, DLM = 1, IIR = 2, FCR = 2, LCR = 3, MCR = 4,
                   LSR = 5, MSR = 6;
constexpr uint8_t LCR_BREAK = 0x40, LCR_DLAB = 0x80;
constexpr uint8_t MCR_DTR = 0x01, MCR_RTS = 0x02;
constexpr uint8_t LSR_DR = 0x01, LSR_THRE = 0x20, LSR_TEMT = 0x40;
constexpr uint8_t MSR_DCTS = 0x01, MSR_DDSR = 0x02, MSR_CTS = 0x10, MSR_DSR = 0x20;
constexpr uint8_t FCR_ENABLE = 0x01;
}  // namespace uart

// Cached register addresses, written by every COM_setup; 0 before it.
extern uint16_t Port_MSR, Port_Daten, Port_LSR, Port_MCR, Port_LCR;
// Line latches of Get_CTS_DSR_RxD.
extern uint8_t Merker_CTS, Merker_DSR, Merker_RxD;
// Set when Warte_Sendebereit ran out of polls.
extern bool Sende_Timeout;
// The box channel last selected through MCR (0 until a selection); the
// wire-bus messages name it.
extern int32_t selected_channel;

// Base address for the current Com setting (COM1 for anything but 1..8).
uint16_t COM_Basis();

// Throws a port error while the cached addresses are not yet set.
void require_port_setup();

void com_setup(uint16_t baud_code, uint16_t line);
inline void setup_9600() { com_setup(9600, 3); }
void set_rts_dtr(bool rts, bool dtr);
int32_t waehle_kanal(int32_t channel);
// CTS and DSR are written after the MSR read, RxD after the LSR read.
void get_cts_dsr_rxd(uint8_t* cts, uint8_t* dsr, uint8_t* rxd);
uint8_t Warte_Sendebereit();

}  // namespace kel
