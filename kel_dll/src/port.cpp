// SPDX-License-Identifier: GPL-2.0-or-later
#include "port.h"

#include <string>

#include "errors.h"
#include "platform/platform.h"
#include "settings.h"
#include "timing.h"

namespace kel {

uint16_t Port_MSR = 0, Port_Daten = 0, Port_LSR = 0, Port_MCR = 0, Port_LCR = 0;
uint8_t Merker_CTS = 0, Merker_DSR = 0, Merker_RxD = 0;
bool Sende_Timeout = false;
int32_t selected_channel = 0;

uint16_t COM_Basis() {
    switch (Werte.Com) {
        case 1: return 0x3F8;
        case 2: return 0x2F8;
        case 3: return 0x3E8;
        case 4: return 0x2E8;
        case 5: return 0x2F0;
        case 6: return 0x3E0;
        case 7: return 0x2E0;
        case 8: return 0x260;
        default: return 0x3F8;
    }
}

void require_port_setup() {
    // Addresses 0 to 7 belong to other hardware of a PC: never touch them.
    if (Port_MCR == 0 || Port_MSR == 0 || Port_LSR == 0 || Port_Daten == 0)
        port_error("port not set up: call COM_setup or Setup_9600 first");
}

namespace {
uint16_t divisor_for(uint16_t code) {
    switch (code) {
        case 115: return 1;
        case 600: return 192;
        case 1200: return 96;
        case 2400: return 48;
        case 4800: return 24;
        case 9600: return 12;
        case 19200: return 6;
        case 38400: return 3;
        case 57600: return 2;
        default: return 12;
    }
}
}  // namespace

void com_setup(uint16_t baud_code, uint16_t line) {
    // The addresses are cached only once the UART has been programmed: a
    // refused set-up (a line value above 255, no right to the port) must
    // not leave the port looking set up to the operations that need it.
    const uint16_t msr = COM_Basis() + uart::MSR;
    const uint16_t daten = COM_Basis() + uart::RBR;
    const uint16_t lsr = COM_Basis() + uart::LSR;
    const uint16_t mcr = COM_Basis() + uart::MCR;
    const uint16_t lcr = COM_Basis() + uart::LCR;
    const uint16_t divisor = divisor_for(baud_code);
    const unsigned lcr_dlab = line | uart::LCR_DLAB;
    if (lcr_dlab > 0xFF)
        range_error("line-control value " + std::to_string(line) + " does not fit in 8 bits");
    PortOut(COM_Basis() + uart::LCR, static_cast<uint8_t>(lcr_dlab));
    PortOut(COM_Basis() + uart::DLL, static_cast<uint8_t>(divisor));
    PortOut(COM_Basis() + uart::DLM, 0);
    PortOut(COM_Basis() + uart::LCR, static_cast<uint8_t>(line));
    PortOut(COM_Basis() + uart::IER, 0);
    PortOut(COM_Basis() + uart::FCR, 0);
    Port_MSR = msr;
    Port_Daten = daten;
    Port_LSR = lsr;
    Port_MCR = mcr;
    Port_LCR = lcr;
}

void set_rts_dtr(bool rts, bool dtr) {
    require_port_setup();
    const uint8_t mcr = static_cast<uint8_t>((rts ? uart::MCR_RTS : 0) | (dtr ? uart::MCR_DTR : 0));
    PortOut(Port_MCR, mcr);
    selected_channel = mcr;
}

int32_t waehle_kanal(int32_t channel) {
    require_port_setup();
    const int32_t k = channel & 3;
    PortOut(Port_MCR, static_cast<uint8_t>(k));
    selected_channel = k;
    if (k == 3) warte_ms(20);
    return 1;
}

void get_cts_dsr_rxd(uint8_t* cts, uint8_t* dsr, uint8_t* rxd) {
    require_port_setup();
    const uint8_t msr = PortIn(Port_MSR);
    uint8_t c, d;
    if (msr & uart::MSR_DCTS) {
        Merker_CTS = 1 - Merker_CTS;
        c = Merker_CTS;
    } else {
        c = (msr & uart::MSR_CTS) ? 1 : 0;
    }
    if (msr & uart::MSR_DDSR) {
        Merker_DSR = 1 - Merker_DSR;
        d = Merker_DSR;
    } else {
        d = (msr & uart::MSR_DSR) ? 1 : 0;
    }
    *cts = c;
    *dsr = d;
    uint8_t r = 0;
    if (PortIn(Port_LSR) & uart::LSR_DR) {
        (void)PortIn(Port_Daten);
        Merker_RxD = 1 - Merker_RxD;
        r = Merker_RxD;
    }
    *rxd = r;
}

uint8_t Warte_Sendebereit() {
    require_port_setup();
    int32_t count = 0;
    for (;;) {
        const uint8_t lsr = PortIn(Port_LSR);
        if (lsr & uart::LSR_THRE) return lsr;
        if (Sende_Timeout) return lsr;
        if (++count > 20000) Sende_Timeout = true;
    }
}

}  // namespace kel

using namespace kel;

extern "C" {

KEL_API void COM_setup(uint16_t baud_code, uint16_t line) {
    guard_exclusive_void([&] { com_setup(baud_code, line); });
}

KEL_API void Setup_9600(void) {
    guard_exclusive_void([] { setup_9600(); });
}

KEL_API void Set_RTS_DTR(uint8_t RTS, uint8_t DTR) {
    guard_exclusive_void([&] { set_rts_dtr(RTS != 0, DTR != 0); });
}

KEL_API int32_t Waehle_Kanal(int32_t Kanal) {
    return guard_exclusive(0, [&] { return waehle_kanal(Kanal); });
}

KEL_API void Get_CTS_DSR_RxD(uint8_t* CTS, uint8_t* DSR, uint8_t* RxD) {
    guard_exclusive_void([&] {
        require(CTS, "CTS");
        require(DSR, "DSR");
        require(RxD, "RxD");
        get_cts_dsr_rxd(CTS, DSR, RxD);
    });
}

}  // extern "C"
