// SPDX-License-Identifier: GPL-2.0-or-later
// kel: a lircd driver plugin for the interface box, over libkel_dll.so's C
// interface.
//
// Sending: lircd encodes a key from its configuration (send_buffer_put);
// the plugin hands the pulse and pause lengths, with the gap LIRC keeps
// after them, to KEL_IR_Senden on the send channel. The box's carrier is
// fixed (38.4 kHz, a third of each period lit): a remote that asks for
// another carrier or duty cycle is named once in lircd's log.
//
// Receiving: a capture thread repeats raw captures of the box's IR
// receiver (KEL_IR_Lernen, learning mode 1, not optimised) and writes each
// press into a pipe as mode2 data (pulse and space lengths), which lircd
// reads through readdata and decodes. A capture returns once the receiver
// has been quiet for a while, so a key is seen after its press ends.
//
// The library takes one call at a time, so sending waits for the capture
// in progress to end: each capture listens for at most capture_ms.
#include <fcntl.h>
#include <lirc_driver.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "kel_dll.h"
#include "lirc_frame.h"
#include "plugin_options.h"
#include "settings_file.h"

namespace {

const logchannel_t logchannel = LOG_DRIVER;

// The carrier the box makes: one 0 bit of three at 115200 baud.
constexpr unsigned kBoxCarrierHz = 38400;
constexpr unsigned kBoxDutyCycle = 33;
// The gap kept after a key of a configuration that names none.
constexpr int32_t kFallbackGap = 100000;
// The space written behind a captured press: longer than any gap of a
// handset's frame, so that lircd's decoder sees the press as ended.
constexpr lirc_t kPressEnd = 1000000;

kel_plugin::Options options;
std::string device_text;
// A device or driver option that was refused: lircd goes on without the
// driver's verdict, so init refuses to start with it.
std::string refused;

std::mutex box;  // one library call at a time
std::condition_variable box_free;
std::atomic<int> sends_waiting{0};  // a send goes before the next capture
bool stopping = false;  // guarded by box
std::thread capturer;
int pipe_read = -1, pipe_write = -1;
std::set<std::string> carrier_reported;  // remotes already named in the log

// The library's complaint about the call just made on this thread, or "".
std::string library_error() {
    char message[1024] = "";
    const int32_t code = KEL_get_Fehler(message, sizeof message);
    if (code == KEL_OK) return {};
    return "error " + std::to_string(code) + ": " + message;
}

// Writes every length to the pipe, or nothing when lircd is behind.
void hand_to_lircd(const std::vector<lirc_t>& data) {
    const auto bytes = static_cast<ssize_t>(data.size() * sizeof(lirc_t));
    const ssize_t n = write(pipe_write, data.data(), static_cast<size_t>(bytes));
    if (n != bytes) log_warn("kel: a received press was dropped: lircd is not reading (%s)",
                             n < 0 ? std::strerror(errno) : "short write");
}

void capture_loop() {
    std::vector<int32_t> cmd(KEL_IR_SLOTS);
    std::vector<char> code(4096), findings(4096), hint(1024);
    std::string last_error;
    // lircd's decoder starts after a space: the quiet before the first press.
    hand_to_lircd({kPressEnd});
    for (;;) {
        int32_t lengths = 0;
        std::string error;
        {
            std::unique_lock<std::mutex> lock(box);
            box_free.wait(lock, [] { return sends_waiting == 0 || stopping; });
            if (stopping) return;
            std::fill(cmd.begin(), cmd.end(), 0);
            KEL_IR_Lernen(cmd.data(), code.data(), static_cast<int32_t>(code.size()), findings.data(),
                          static_cast<int32_t>(findings.size()), hint.data(),
                          static_cast<int32_t>(hint.size()), 0, "");
            error = library_error();
            while (lengths < KEL_IR_SLOTS - 1 && cmd[static_cast<size_t>(lengths) + 1] != 0) ++lengths;
        }
        box_free.notify_all();
        if (!error.empty()) {
            if (error != last_error) log_error("kel: capture failed: %s", error.c_str());
            last_error = error;
            // A port that failed stays failed for a while: do not spin.
            std::unique_lock<std::mutex> lock(box);
            box_free.wait_for(lock, std::chrono::seconds(1), [] { return stopping; });
            if (stopping) return;
            continue;
        }
        last_error.clear();
        // Nothing came (a time-out), or a stray edge: no press.
        if (lengths < 3) continue;
        std::vector<lirc_t> data;
        for (int32_t i = 1; i <= lengths; ++i) {
            const lirc_t len = std::min<lirc_t>(cmd[static_cast<size_t>(i)], PULSE_MASK);
            data.push_back(i % 2 == 1 ? (len | PULSE_BIT) : len);
        }
        // A press ends with a pulse; then the receiver was quiet.
        if (lengths % 2 == 1)
            data.push_back(kPressEnd);
        else
            data.back() = kPressEnd;
        log_debug("kel: received a press of %d lengths", lengths);
        hand_to_lircd(data);
    }
}

// Applies the settings: the kept settings file (the hardware's, or the
// one the options name), then the options, which win.
bool set_up_library() {
    const std::string& port = options.port;
    if (!port.empty()) {
        KEL_set_Port(port.c_str());
        if (auto e = library_error(); !e.empty()) {
            log_error("kel: port '%s': %s", port.c_str(), e.c_str());
            return false;
        }
    }
    KEL_Init();
    const std::string settings = kel_plugin::settings_path(options, std::getenv("KEL_PORT"));
    bool loaded = false;
    if (!settings.empty()) {
        try {
            if (auto file = kel_tool::load_settings(settings)) {
                // The slots the file does not name keep KEL_Init's values.
                TWerte w{};
                KEL_get_values(&w);
                w = kel_tool::apply_settings(*file, w);
                KEL_set_values(w.Com, w.Drehungen, w.Anfragen, w.Toleranz, w.Impulskorrektur, w.Lernmodus,
                               w.Bitversatz_1, w.Bitversatz_2, w.Halbbildrate, w.IR_Sendekanal);
                loaded = (file->given & (1u << kel_tool::settings_slot("Com"))) != 0;
                log_info("kel: settings from %s", settings.c_str());
            } else {
                log_info("kel: no settings file %s: the library's defaults hold", settings.c_str());
            }
        } catch (const std::exception& e) {
            log_error("kel: settings file %s", e.what());
            return false;
        }
    }
    TWerte w{};
    KEL_get_values(&w);
    if (options.com > 0) w.Com = options.com;
    if (!loaded && options.com == 0) w.Com = 1;
    if (options.channel >= 0) w.IR_Sendekanal = options.channel;
    // Captures: learning mode 1 (one attempt, no stray-burst filter) and a
    // poll budget scaled to capture_ms, which also shortens the quiet that
    // ends a capture to capture_ms / 30.
    const int64_t scaled = int64_t{w.Anfragen} * options.capture_ms / 15000;
    w.Anfragen = static_cast<int32_t>(std::clamp<int64_t>(scaled, 1, INT32_MAX));
    w.Lernmodus = 1;
    KEL_set_values(w.Com, w.Drehungen, w.Anfragen, w.Toleranz, w.Impulskorrektur, w.Lernmodus,
                   w.Bitversatz_1, w.Bitversatz_2, w.Halbbildrate, w.IR_Sendekanal);
    log_notice("kel: COM%d, send channel %d, %s, receiving %s", w.Com, w.IR_Sendekanal & 3,
               port.empty() ? (std::getenv("KEL_PORT") ? std::getenv("KEL_PORT") : "hw") : port.c_str(),
               options.receive ? "on" : "off");
    return true;
}

int kel_open(const char* device) {
    device_text = device != nullptr ? device : "auto";
    drv.device = device_text.c_str();
    std::string why;
    if (!kel_plugin::apply_device(options, device_text, &why)) {
        refused = "device '" + device_text + "': " + why;
        log_error("kel: %s", refused.c_str());
        return DRV_ERR_BAD_VALUE;
    }
    return 0;
}

int kel_init() {
    if (!refused.empty()) {
        log_error("kel: not started: %s", refused.c_str());
        return 0;
    }
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0) {
        log_perror_err("kel: pipe");
        return 0;
    }
    pipe_read = fds[0];
    pipe_write = fds[1];
    fcntl(pipe_write, F_SETFL, O_NONBLOCK);
    if (!set_up_library()) {
        close(pipe_read);
        close(pipe_write);
        pipe_read = pipe_write = -1;
        return 0;
    }
    drv.fd = pipe_read;
    rec_buffer_init();
    send_buffer_init();
    {
        std::lock_guard<std::mutex> lock(box);
        stopping = false;
    }
    if (options.receive) capturer = std::thread(capture_loop);
    return 1;
}

int kel_deinit() {
    {
        std::lock_guard<std::mutex> lock(box);
        stopping = true;
    }
    box_free.notify_all();
    if (capturer.joinable()) capturer.join();
    if (pipe_read >= 0) close(pipe_read);
    if (pipe_write >= 0) close(pipe_write);
    pipe_read = pipe_write = -1;
    drv.fd = -1;
    // Drops the port: the virtual box writes out and closes its files
    // (lircd ends on a signal, without running the library's destructors).
    KEL_set_Port("");
    return 1;
}

// Names a carrier or duty cycle the box cannot make, once per remote.
void report_carrier(const ir_remote* remote) {
    const unsigned freq = remote->freq != 0 ? remote->freq : DEFAULT_FREQ;
    const unsigned duty = remote->duty_cycle;
    if (freq == kBoxCarrierHz && (duty == 0 || duty == kBoxDutyCycle)) return;
    if (!carrier_reported.insert(remote->name).second) return;
    if (freq != kBoxCarrierHz)
        log_warn("kel: remote %s asks for a %u Hz carrier; the box sends at %u Hz", remote->name, freq,
                 kBoxCarrierHz);
    if (duty != 0 && duty != kBoxDutyCycle)
        log_warn("kel: remote %s asks for a duty cycle of %u %%; the box's is %u %%", remote->name, duty,
                 kBoxDutyCycle);
}

int kel_send(ir_remote* remote, ir_ncode* code) {
    if (pipe_read < 0) {
        log_error("kel: %s %s: the driver is not started", remote->name, code->name);
        return 0;
    }
    report_carrier(remote);
    // lircd sends a key's repeats itself, each on a timer armed after the
    // send before it returned; lircd 0.10.1 loses that timer when the send
    // took longer than the gap, as every send through the box does (it
    // waits 100 ms before and after). So the first transmission of a key
    // carries the repeats its remote asks for (min_repeat), spaced by the
    // remote's gaps, and lircd is left with none to send.
    std::vector<std::vector<int32_t>> sends;
    if (repeat_remote == nullptr) {
        if (!kel_tool::encode_transmissions(remote, code, -1, KEL_IR_SLOTS, kFallbackGap, sends)) return 0;
    } else {
        if (!send_buffer_put(remote, code)) return 0;
        sends.emplace_back();
        kel_tool::append_send_buffer(sends.back(), remote->min_remaining_gap, kFallbackGap);
    }
    std::vector<int32_t> lengths;
    for (const auto& s : sends) lengths.insert(lengths.end(), s.begin(), s.end());
    if (lengths.size() > KEL_IR_SLOTS - 3) {
        log_error("kel: %s %s with %zu transmissions is %zu lengths; the box holds %d", remote->name,
                  code->name, sends.size(), lengths.size(), KEL_IR_SLOTS - 3);
        return 0;
    }
    std::vector<int32_t> cmd(KEL_IR_SLOTS, 0);
    cmd[0] = 1;
    std::copy(lengths.begin(), lengths.end(), cmd.begin() + 1);

    std::string error;
    ++sends_waiting;
    {
        // The capture in progress ends within capture_ms; no other starts
        // while a send waits.
        std::unique_lock<std::mutex> lock(box);
        KEL_IR_Senden(cmd.data());
        error = library_error();
        --sends_waiting;
    }
    box_free.notify_all();
    if (!error.empty()) {
        log_error("kel: sending %s %s failed: %s", remote->name, code->name, error.c_str());
        return 0;
    }
    return 1;
}

char* kel_rec(ir_remote* remotes) {
    if (!rec_buffer_clear()) return nullptr;
    return decode_all(remotes);
}

lirc_t kel_readdata(lirc_t timeout) {
    if (!waitfordata(static_cast<uint32_t>(timeout))) return 0;
    lirc_t data = 0;
    const ssize_t n = read(pipe_read, &data, sizeof data);
    if (n != static_cast<ssize_t>(sizeof data)) return 0;
    return data;
}

int kel_drvctl(unsigned int cmd, void* arg) {
    if (cmd != DRVCTL_SET_OPTION) return DRV_ERR_NOT_IMPLEMENTED;
    const auto* opt = static_cast<const option_t*>(arg);
    std::string why;
    const int result = kel_plugin::apply_option(options, opt->key, opt->value, &why);
    if (result != 0) {
        refused = std::string("driver option ") + opt->key + ":" + opt->value + ": " + why;
        log_error("kel: %s", refused.c_str());
    }
    return result;
}

const driver kel_driver = {
    .device = "auto",
    .fd = -1,
    .features = LIRC_CAN_SEND_PULSE | LIRC_CAN_REC_MODE2,
    .send_mode = LIRC_MODE_PULSE,
    .rec_mode = LIRC_MODE_MODE2,
    .code_length = 0,
    .open_func = kel_open,
    .init_func = kel_init,
    .deinit_func = kel_deinit,
    .send_func = kel_send,
    .rec_func = kel_rec,
    .decode_func = receive_decode,
    .drvctl_func = kel_drvctl,
    .readdata = kel_readdata,
    .name = "kel",
    .resolution = 1,
    .api_version = 3,
    .driver_version = "0.1",
    .info = "The kel interface box on a PC serial port (libkel_dll.so): sends through its IR "
            "transmitter and receives from its IR receiver. Device: comN, N or /dev/ttySN for the "
            "port, or a port text as KEL_PORT takes it (sim:OPTIONS for the virtual box). Options: "
            "com:N, channel:0-3, settings:FILE, receive:0|1, capture_ms:N.",
    .close_func = default_close,
    .device_hint = "/dev/ttyS*",
};

}  // namespace

// The table lircd looks up in the plugin (declared in lirc_driver.h).
__attribute__((visibility("default"))) const struct driver* hardwares[] = {&kel_driver, nullptr};
