// SPDX-License-Identifier: GPL-2.0-or-later
// Serial ports at other addresses than the COM table's: KEL_PORT=hw:comN=
// and hw:auto, the kernel's serial devices read from a made-up sysfs, and
// the refusal of a port that the kernel's driver holds open. Nothing here
// reaches an I/O port.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <fstream>
#include <string>
#include <vector>

#include "errors.h"
#include "kel_dll.h"
#include "library_state.h"
#include "platform/platform.h"
#include "platform/port_map.h"
#include "fake_backend.h"

using namespace kel;
using namespace kel::platform;
namespace fs = std::filesystem;

namespace {

// A folder that stands for / with the sysfs and procfs entries a test
// writes into it.
class FakeRoot {
public:
    FakeRoot() {
        char tmpl[] = "/tmp/kel_hwmap_XXXXXX";
        dir_ = mkdtemp(tmpl);
    }
    ~FakeRoot() {
        std::error_code ec;
        fs::remove_all(dir_, ec);
    }
    std::string sys() const { return dir_ + "/sys"; }
    std::string proc() const { return dir_ + "/proc"; }

    void file(const std::string& path, const std::string& text) {
        const fs::path p = fs::path(dir_) / path;
        fs::create_directories(p.parent_path());
        std::ofstream(p) << text;
    }
    void link(const std::string& path, const std::string& target) {
        const fs::path p = fs::path(dir_) / path;
        fs::create_directories(p.parent_path());
        fs::create_symlink(target, p);
    }
    // A ttyS device of the kernel's serial driver at an I/O port.
    void tty(int n, const std::string& port, const std::string& io_type = "0") {
        const std::string d = "sys/class/tty/ttyS" + std::to_string(n) + "/";
        file(d + "port", port + "\n");
        file(d + "io_type", io_type + "\n");
    }

private:
    std::string dir_;
};

std::vector<uint16_t> bases(const PortMap& m) { return {m.base.begin(), m.base.end()}; }

const std::vector<uint16_t> kTable = {0x3F8, 0x2F8, 0x3E8, 0x2E8, 0x2F0, 0x3E0, 0x2E0, 0x260};

std::vector<uint16_t> table_with(std::initializer_list<std::pair<int, uint16_t>> changes) {
    std::vector<uint16_t> v = kTable;
    for (auto [com, base] : changes) v[com - 1] = base;
    return v;
}

// The error of a call that must fail with code 3.
std::string port_error_of(const std::function<void()>& f) {
    try {
        f();
    } catch (const KelError& e) {
        EXPECT_EQ(e.code(), kPort) << e.what();
        return e.what();
    }
    ADD_FAILURE() << "no error";
    return "";
}

}  // namespace

TEST(HwPortMap, ExplicitAddressesMoveOnlyTheirPorts) {
    struct Case {
        const char* options;
        std::vector<uint16_t> expected;
    } cases[] = {
        {"", kTable},
        {"com5=0xE800", table_with({{5, 0xE800}})},
        {"COM5=0xe800,com6=0XC010", table_with({{5, 0xE800}, {6, 0xC010}})},
        {"com1=0x100,com8=0xFFF8", table_with({{1, 0x100}, {8, 0xFFF8}})},
        {"com3=0x000002A4", table_with({{3, 0x2A4}})},  // leading zeros, not 8-aligned
        {"com2=0x3F8", table_with({{2, 0x3F8}})},       // two COM numbers on one UART
    };
    for (const auto& c : cases) EXPECT_EQ(bases(parse_hw_options(c.options, "/nonexistent")), c.expected) << c.options;
}

TEST(HwPortMap, BadItemsAreRefusedWithCode3NamingThem) {
    struct Case {
        const char* options;
        const char* named;  // the message quotes this
        const char* why;
    } cases[] = {
        {"com5=0xFF", "com5=0xFF", "0x100 to 0xFFF8"},
        {"com5=0xFFF9", "com5=0xFFF9", "0x100 to 0xFFF8"},
        {"com5=0x1E800", "com5=0x1E800", "outside"},
        {"com5=0x123456789ABCDEF0", "com5=0x123456789ABCDEF0", "outside"},
        {"com9=0x300", "com9=0x300", "1 to 8"},
        {"com0=0x300", "com0=0x300", "1 to 8"},
        {"com10=0x300", "com10=0x300", "1 to 8"},
        {"com5=E800", "com5=E800", "hexadecimal"},
        {"com5=59392", "com5=59392", "hexadecimal"},
        {"com5=0x", "com5=0x", "hexadecimal"},
        {"com5=0xE80G", "com5=0xE80G", "hexadecimal"},
        {"com5=0x300,com5=0x308", "com5=0x308", "twice"},
        {"com5", "com5", "not understood"},
        {"tty5=0x300", "tty5=0x300", "not understood"},
        {"automatic", "automatic", "not understood"},
        {"auto,,com5=0x300", "auto,,com5=0x300", "empty"},
        {"com5=0x300,", "com5=0x300,", "empty"},
    };
    for (const auto& c : cases) {
        const std::string m = port_error_of([&] { parse_hw_options(c.options, "/nonexistent"); });
        EXPECT_NE(m.find(std::string("\"") + c.named + "\""), std::string::npos) << c.options << ": " << m;
        EXPECT_NE(m.find(c.why), std::string::npos) << c.options << ": " << m;
    }
}

TEST(HwPortMap, AutoTakesTheKernelsAddressesWhereTheyDiffer) {
    FakeRoot root;
    root.tty(0, "0x3F8");
    root.tty(1, "0x2F8");
    root.tty(2, "0x3E8");
    root.tty(3, "0x2E8");
    root.tty(4, "0xE800");      // a PCI Express card's first port
    root.tty(5, "0x0");         // no UART registered there
    root.tty(6, "0xC010", "2");  // memory-mapped: not reachable by port I/O
    root.tty(7, "0x80");        // below the allowed range: ignored
    root.tty(8, "0xD000");      // ttyS8 would be COM9: there is none
    EXPECT_EQ(bases(parse_hw_options("auto", root.sys())), table_with({{5, 0xE800}}));

    // An explicit address wins over sysfs, whatever the order.
    for (const char* o : {"auto,com5=0x3000", "com5=0x3000,auto"})
        EXPECT_EQ(bases(parse_hw_options(o, root.sys())), table_with({{5, 0x3000}})) << o;

    // Without the kernel's serial devices the table stays.
    EXPECT_EQ(bases(parse_hw_options("auto", root.sys() + "/missing")), kTable);
}

TEST(HwPortMap, SysfsReadingToleratesOddEntries) {
    FakeRoot root;
    root.file("sys/class/tty/ttyS0/port", "0x3F8");         // no newline, no io_type file
    root.file("sys/class/tty/ttyS1/port", "  0x2f8 \n");    // blanks, lower case
    root.file("sys/class/tty/ttyS2/port", "garbage\n");
    root.file("sys/class/tty/ttyS3/port", "0x10000\n");     // not a 16-bit port
    const auto p = serial_ports_from_sysfs(root.sys());
    EXPECT_EQ(std::vector<uint16_t>(p.begin(), p.end()),
              (std::vector<uint16_t>{0x3F8, 0x2F8, 0, 0, 0, 0, 0, 0}));
}

class HwPortHolder : public ::testing::Test {
protected:
    void SetUp() override {
        root.tty(0, "0x3F8");
        root.tty(1, "0x2F8");
        root.tty(4, "0xE800");
        root.tty(10, "0xE808");
        root.file("proc/consoles", "ttyS0                -W- (EC p a)    4:64\n");
        root.file("proc/312/comm", "agetty\n");
        root.link("proc/312/fd/0", "/dev/ttyS4");
        root.link("proc/400/fd/3", "/dev/ttyS10");  // must not count for ttyS1
        root.link("proc/400/fd/4", "/dev/null");
        root.file("proc/self/status", "not a process folder\n");
    }
    FakeRoot root;
};

TEST_F(HwPortHolder, NamesTheDeviceAndWhoHoldsIt) {
    struct Case {
        uint16_t base;
        std::string holder;
    } cases[] = {
        {0x3F8, "/dev/ttyS0, the kernel console"},
        {0xE800, "/dev/ttyS4, held open by process 312 (agetty)"},
        {0xE808, "/dev/ttyS10, held open by process 400"},
        {0x2F8, ""},  // registered, but nobody has it open
        {0x2E8, ""},  // the driver has no device there
    };
    for (const auto& c : cases)
        EXPECT_EQ(serial_port_holder(c.base, root.sys(), root.proc()), c.holder) << std::hex << c.base;
}

// The backend refuses a held port before it asks for any I/O right, so
// these run on any machine and never reach a port.
TEST_F(HwPortHolder, BackendRefusesAHeldPortAtItsMappedAddress) {
    struct Case {
        const char* options;
        uint16_t register_address;  // as the library addresses it
        const char* expected;       // in the message
    } cases[] = {
        {"com5=0xE800", 0x2F0 + 5, "COM5 at 0xE800 is in use by the kernel's serial driver as /dev/ttyS4"},
        {"", 0x3F8 + 3, "COM1 at 0x3F8 is in use by the kernel's serial driver as /dev/ttyS0, the kernel console"},
        {"com2=0x3F8", 0x2F8, "COM2 at 0x3F8 is in use by the kernel's serial driver as /dev/ttyS0"},
    };
    for (const auto& c : cases) {
        auto hw = make_hardware_backend(parse_hw_options(c.options, root.sys()), root.sys(), root.proc());
        const std::string in = port_error_of([&] { hw->port_in(c.register_address); });
        EXPECT_NE(in.find(c.expected), std::string::npos) << c.options << ": " << in;
        // Refused again on the next access: a held port is never opened.
        const std::string out = port_error_of([&] { hw->port_out(c.register_address, 0); });
        EXPECT_EQ(out, in);
    }
}

TEST(HwPortMapSelection, BadHwOptionFailsTheCallAndIsReadAgain) {
    test::reset_library_state();
    test::uninstall();
    setenv("KEL_PORT", "hw:com5=0xFF", 1);
    KEL_Init();
    Setup_9600();
    char m[300];
    EXPECT_EQ(KEL_get_Fehler(m, sizeof m), KEL_ERR_PORT);
    EXPECT_NE(std::string(m).find("com5=0xFF"), std::string::npos) << m;

    // The next call reads KEL_PORT again; the virtual box answers.
    setenv("KEL_PORT", "sim", 1);
    Setup_9600();
    EXPECT_EQ(KEL_get_Fehler(nullptr, 0), KEL_OK);
    unsetenv("KEL_PORT");
    test::uninstall();
}
