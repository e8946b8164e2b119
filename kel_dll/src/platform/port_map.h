/* SPDX-License-Identifier: GPL-2.0-or-later */
// Where the COM ports lie on the machine.
//
// The library addresses COM1..COM8 by the standard table (COM1 0x3F8 ...
// COM8 0x260). Serial cards of today sit elsewhere (a PCI Express card at
// 0xE800, say), so the hardware backend maps each COM port's eight
// registers onto the base address the machine really has for it:
// KEL_PORT=hw:com5=0xE800 names it, KEL_PORT=hw:auto takes it from the
// kernel's serial driver (/sys/class/tty/ttySn/port for COMn+1).
#pragma once

#include <array>
#include <cstdint>
#include <string>

namespace kel::platform {

// Base address of COM n (1..8) in the standard table.
uint16_t standard_com_base(int n);

// Base address on the machine of COM1..COM8 (index 0 is COM1).
struct PortMap {
    std::array<uint16_t, 8> base;
};

// The standard table.
PortMap standard_port_map();

// Lowest and highest base address a COM port may be given: below 0x100 lie
// the PC's own chips, and all eight registers must lie below 0x10000.
constexpr uint16_t kLowestBase = 0x100;
constexpr uint16_t kHighestBase = 0xFFF8;

// The map for the text after "hw:" in KEL_PORT: comma-separated items
// "comN=0xADDR" (N 1..8, hex address) and "auto" (sysfs, read under
// sys_root). An explicit comN wins over auto. Throws a port error naming
// the item for anything else, an address outside kLowestBase..kHighestBase
// or a COM port given twice.
PortMap parse_hw_options(const std::string& options, const std::string& sys_root = "/sys");

// The I/O base address of /dev/ttyS0../dev/ttyS7 as the kernel's serial
// driver reports it under sys_root; 0 where there is no such device or it
// is not an I/O-port UART.
std::array<uint16_t, 8> serial_ports_from_sysfs(const std::string& sys_root);

// Who holds the kernel's serial device of the UART at `base` open: a text
// such as "/dev/ttyS0, the kernel console" or "/dev/ttyS4, held open by
// process 312 (getty)", or empty when the driver has no device there or
// nobody holds it. Reads sys_root/class/tty and proc_root.
std::string serial_port_holder(uint16_t base, const std::string& sys_root, const std::string& proc_root);

}  // namespace kel::platform
