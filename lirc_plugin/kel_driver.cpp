// SPDX-License-Identifier: GPL-2.0-or-later
// kel: a lircd driver plugin for the interface box, over libkel_dll.so's C
// interface.
//
// Sending: lircd encodes a key from its configuration (send_buffer_put).
// A press goes to a sender thread and send_func returns at once; the
// thread sends the first transmission and then the remote's repeat, at
// the remote's own spacing, as one held key (KEL_IR_Senden_halten): at
// least as often as the remote asks (min_repeat), then for as long as
// lircd goes on repeating the key (irsend SEND_START ... SEND_STOP) or up
// to the count it was given (irsend SEND_ONCE REMOTE KEY COUNT). lircd's
// calls for the repeats only count them. Keys with a toggle bit take it
// from the toggle store that the kel tool shares, so that every press has
// the other one. The box's carrier is fixed (38.4 kHz, a third of each
// period lit): a remote that asks for one far from it is named once.
//
// Receiving: a capture thread listens to the box's IR receiver as a stream
// (KEL_IR_Hoeren) in slices of 10 ms and writes what comes into a pipe as
// mode2 data, which lircd (or irrecord, mode2) reads through
// readdata: the receiver's own lengths as they come, so that a held key
// arrives as its frames at their spacing and LIRC counts its repeats.
//
// The library takes one call at a time: a send waits for the slice of
// listening in progress (10 ms at the most), and listening waits while a
// key is sent.
#include <dlfcn.h>
#include <fcntl.h>
#include <glob.h>
#include <lirc_driver.h>
// After lirc_driver.h, which gives the driver its own view of drv.
#include <lirc/drv_enum.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "kel_dll.h"
#include "lirc_frame.h"
#include "plugin_options.h"
#include "settings_file.h"
#include "toggle_state.h"

namespace {

const logchannel_t logchannel = LOG_DRIVER;

// The carrier the box makes: one 0 bit of three at 115200 baud. A remote
// within 3 % of it (LIRC's default 38000 Hz among them) is heard as well
// as at its own; farther off, a receiver made for it hears the box less
// far.
constexpr unsigned kBoxCarrierHz = 38400;
constexpr unsigned kBoxDutyCycle = 33;
constexpr unsigned kCarrierToleratedPercent = 3;
// The gap kept after a key of a configuration that names none.
constexpr int32_t kFallbackGap = 100000;
// The space written where the quiet before a signal is not known (a new
// stream of listening, data dropped): longer than any gap of a handset's
// frame, so that lircd's decoder starts afresh.
constexpr lirc_t kPressEnd = 1000000;
// One slice of listening: what comes reaches lircd this late at the most
// (its decoder gives up on a signal whose next length is 100 ms late),
// and a send waits this long for the box.
constexpr int32_t kSliceMs = 10;
// Lengths a slice of listening hands over at the most.
constexpr int32_t kListenSlots = 4096;
// A quiet this long ends a signal: lircd is told so (a timeout report, as
// a kernel receiver gives it) without waiting for the next signal, whose
// space before it comes whole when it starts. Longer than the gaps between
// a handset's repeats.
constexpr int32_t kSignalEndUs = 200000;

// ---- state ----------------------------------------------------------------

// The options in force and the library settings they make, guarded by
// options_lock. That lock is never held while waiting for the box: a
// client's option, a transmitter choice or a repeat of a held key must
// not wait for the key to end.
std::mutex options_lock;
kel_plugin::Options options;
TWerte defaults{};         // KEL_Init's, taken when the driver starts
TWerte wanted{};           // what the library is to be set to
bool settings_changed = false;
std::string device_text;
// A device or driver option refused before the driver started: lircd goes
// on without the driver's verdict, so init refuses to start with it
// (nothing is sent on a port or channel nobody asked for). Once the
// driver has started, a refused option changes nothing.
std::string refused;
bool started_once = false;

std::mutex box;  // one library call at a time
std::condition_variable box_free;
std::atomic<int> sends_waiting{0};  // a send goes before the next slice
bool stopping = false;              // guarded by box
bool stream_broken = true;          // guarded by box: another call came between two slices
std::thread capturer;
int pipe_read = -1, pipe_write = -1;

// Said once per remote, or once while the driver runs.
std::mutex report_lock;
std::set<std::string> carrier_reported;
std::atomic<bool> drop_reported{false}, toggle_reported{false};

// The library's complaint about the call just made on this thread, or "".
std::string library_error() {
    char message[1024] = "";
    const int32_t code = KEL_get_Fehler(message, sizeof message);
    if (code == KEL_OK) return {};
    return "error " + std::to_string(code) + ": " + message;
}

// ---- settings ---------------------------------------------------------------

// The library settings the options ask for: the kept settings file's slots
// (the hardware's file, or the one the options name) over KEL_Init's
// defaults, then the options, which win. No library call. False, with why
// set, for a damaged file or a send channel without an emitter.
bool settings_for(const kel_plugin::Options& o, TWerte* out, std::string* why, std::string* note) {
    const char* kel_port = std::getenv("KEL_PORT");
    TWerte w = defaults;
    const std::string path = kel_plugin::settings_path(o, kel_port);
    bool com_in_file = false;
    if (!path.empty()) {
        try {
            if (auto file = kel_tool::load_settings(path)) {
                w = kel_tool::apply_settings(*file, w);
                com_in_file = (file->given & (1u << kel_tool::settings_slot("Com"))) != 0;
                if (note) *note = "settings from " + path;
            } else if (note) {
                *note = "no settings file " + path + ": the library's defaults hold";
            }
        } catch (const std::exception& e) {
            *why = std::string("settings file ") + e.what();
            return false;
        }
    }
    const int com = kel_plugin::chosen_com(o, nullptr);
    if (com > 0) w.Com = com;
    if (com == 0 && !com_in_file) w.Com = 1;
    const int channel = o.channel >= 0 ? o.channel : w.IR_Sendekanal & 3;
    if (!kel_plugin::has_emitter(channel)) {
        *why = "send channel " + std::to_string(channel) + " (IR_Sendekanal of " + path +
               ") has no IR emitter: the box emits on channels 0 and 3; give channel:0 or channel:3";
        return false;
    }
    w.IR_Sendekanal = channel;
    *out = w;
    return true;
}

// Sets the library to what the options ask for when that changed. Holds
// box.
void settings_in_force() {
    TWerte w{};
    bool changed;
    {
        std::lock_guard<std::mutex> l(options_lock);
        changed = settings_changed;
        settings_changed = false;
        w = wanted;
    }
    if (changed) {
        KEL_set_values(w.Com, w.Drehungen, w.Anfragen, w.Toleranz, w.Impulskorrektur, w.Lernmodus,
                       w.Bitversatz_1, w.Bitversatz_2, w.Halbbildrate, w.IR_Sendekanal);
        stream_broken = true;
    }
}

int send_channel_now() {
    std::lock_guard<std::mutex> l(options_lock);
    return wanted.IR_Sendekanal;
}

// ---- receiving --------------------------------------------------------------

// Writes lengths to the pipe in pieces the pipe takes whole. When lircd
// does not read and the pipe is full, the rest is dropped and the next
// data start afresh (after kPressEnd) at a pulse, so that pulses and
// spaces still alternate.
class ToLircd {
public:
    void start_afresh() { afresh_ = true; }
    // The receiver has been quiet for quiet_us: said once a quiet.
    void quiet(int32_t quiet_us) {
        if (quiet_us < kSignalEndUs || quiet_told_) return;
        quiet_told_ = true;
        const lirc_t t = LIRC_TIMEOUT(static_cast<lirc_t>(std::min<int32_t>(quiet_us, LIRC_VALUE_MASK)));
        if (write(pipe_write, &t, sizeof t) != static_cast<ssize_t>(sizeof t)) dropped();
    }
    void put(const int32_t* lengths, int32_t n) {
        quiet_told_ = false;
        data_.clear();
        for (int32_t i = 0; i < n; ++i) {
            const int32_t v = lengths[i];
            if (afresh_) {
                data_.push_back(kPressEnd);
                afresh_ = false;
                if (v < 0) continue;  // the space before is not known: the long one stands for it
            }
            const int64_t magnitude = v < 0 ? -int64_t{v} : v;
            const auto len = static_cast<lirc_t>(std::min<int64_t>(magnitude, PULSE_MASK));
            data_.push_back(v > 0 ? (len | PULSE_BIT) : len);
        }
        constexpr size_t kPiece = PIPE_BUF / sizeof(lirc_t);
        for (size_t at = 0; at < data_.size(); at += kPiece) {
            const size_t count = std::min(kPiece, data_.size() - at);
            const auto bytes = static_cast<ssize_t>(count * sizeof(lirc_t));
            if (write(pipe_write, data_.data() + at, static_cast<size_t>(bytes)) == bytes) continue;
            dropped();
            return;
        }
    }

private:
    void dropped() {
        if (!drop_reported.exchange(true))
            log_warn("kel: lircd is not reading the receiver fast enough: received signals are dropped "
                     "(said once)");
        afresh_ = true;
    }
    bool afresh_ = true, quiet_told_ = false;
    std::vector<lirc_t> data_;
};

void capture_loop() {
    std::vector<int32_t> lengths(kListenSlots);
    std::string last_error;
    ToLircd out;
    for (;;) {
        int32_t n = 0, in_progress = 0;
        std::string error;
        {
            std::unique_lock<std::mutex> lock(box);
            box_free.wait(lock, [] { return sends_waiting == 0 || stopping; });
            if (stopping) return;
            settings_in_force();
            if (stream_broken) out.start_afresh();
            stream_broken = false;
            n = KEL_IR_Hoeren(lengths.data(), kListenSlots, kSliceMs, &in_progress);
            if (n < 0) {
                error = library_error();
                stream_broken = true;
            }
        }
        box_free.notify_all();
        if (n < 0) {
            if (error != last_error) log_error("kel: listening failed: %s", error.c_str());
            last_error = error;
            // A port that failed stays failed for a while: do not spin.
            std::unique_lock<std::mutex> lock(box);
            box_free.wait_for(lock, std::chrono::seconds(1), [] { return stopping; });
            if (stopping) return;
            continue;
        }
        last_error.clear();
        if (n > 0) out.put(lengths.data(), n);
        if (in_progress < 0) out.quiet(-in_progress);
    }
}

void start_capture() {
    if (!capturer.joinable()) capturer = std::thread(capture_loop);
}

void stop_capture() {
    {
        std::lock_guard<std::mutex> lock(box);
        stopping = true;
    }
    box_free.notify_all();
    if (capturer.joinable()) capturer.join();
    std::lock_guard<std::mutex> lock(box);
    stopping = false;
}

// ---- sending ----------------------------------------------------------------

// A press in progress: what it sends and what lircd asked for since.
struct Press {
    ir_remote* remote = nullptr;
    ir_ncode* code = nullptr;
    std::vector<int32_t> first, repeat;  // IR command arrays
    int per_repeat = 1;                  // transmissions in one play of `repeat`
    int min_repeat = 0;
    int channel = 0;
    // lircd's calls for repeats, and its count of repeats left at the last
    // one (0: that was the last of a count).
    std::atomic<int> requests{0}, countdown_left{-1};
    std::atomic<bool> done{false};
};

std::mutex press_lock;  // guards press and sender
std::unique_ptr<Press> press;
std::thread sender;

// Whether lircd still repeats the key of this press: its repeating
// remote, which SEND_STOP (or the end of a count) clears.
bool lircd_repeats(const Press& p) { return __atomic_load_n(&repeat_remote, __ATOMIC_ACQUIRE) == p.remote; }

// Asked by the library before every repeat: the press goes on for its
// remote's minimum, then while lircd repeats it, then up to the count
// lircd asked for. After SEND_STOP (repeats were left) it stops here,
// between two repeats.
int32_t go_on(void* kontext, int32_t plays) {
    const auto* p = static_cast<const Press*>(kontext);
    const int sent = plays * p->per_repeat;
    if (sent < p->min_repeat) return 1;
    if (lircd_repeats(*p)) return 1;
    return p->countdown_left == 0 && sent < p->requests ? 1 : 0;
}

void send_press(Press* p) {
    std::string error;
    ++sends_waiting;
    {
        std::unique_lock<std::mutex> lock(box);
        settings_in_force();
        stream_broken = true;
        KEL_set_IR_Sendekanal(p->channel);
        if (KEL_IR_Senden_halten(p->first.data(), p->repeat.data(), 0, go_on, p) < 0) error = library_error();
        --sends_waiting;
    }
    box_free.notify_all();
    if (!error.empty()) log_error("kel: sending %s %s failed: %s", p->remote->name, p->code->name, error.c_str());
    p->done = true;
}

// Waits for the press in progress to end its signal.
void finish_press() {
    std::lock_guard<std::mutex> l(press_lock);
    if (sender.joinable()) sender.join();
    press.reset();
}

// Names a carrier far from the box's, or a duty cycle it does not make,
// once per remote.
void report_carrier(const ir_remote* remote) {
    const unsigned freq = remote->freq != 0 ? remote->freq : DEFAULT_FREQ;
    const unsigned duty = remote->duty_cycle;
    const unsigned off = freq > kBoxCarrierHz ? freq - kBoxCarrierHz : kBoxCarrierHz - freq;
    const bool far = off * 100 > kBoxCarrierHz * kCarrierToleratedPercent;
    if (!far && (duty == 0 || duty == kBoxDutyCycle)) return;
    {
        std::lock_guard<std::mutex> l(report_lock);
        if (!carrier_reported.insert(remote->name).second) return;
    }
    if (far)
        log_warn("kel: remote %s asks for a %u Hz carrier; the box sends at %u Hz, which a receiver made for "
                 "%u Hz hears less far",
                 remote->name, freq, kBoxCarrierHz, freq);
    if (duty != 0 && duty != kBoxDutyCycle)
        log_info("kel: remote %s asks for a duty cycle of %u %%; the box's is %u %%", remote->name, duty,
                 kBoxDutyCycle);
}

// The toggle bit of a new press of a remote with one, from the store the
// kel tool shares. When the store cannot be used lircd's own alternation
// (it flips the bit before every press) stands, and the log says so once.
void take_toggle(ir_remote* remote) {
    if (!has_toggle_bit_mask(remote)) return;
    bool virtual_box;
    {
        std::lock_guard<std::mutex> l(options_lock);
        virtual_box = kel_plugin::on_virtual_box(options, std::getenv("KEL_PORT"));
    }
    const std::string path = kel_tool::default_toggle_path(virtual_box);
    try {
        if (path.empty()) throw kel_tool::ToggleStateError("neither XDG_STATE_HOME nor HOME is set");
        remote->toggle_bit_mask_state = kel_tool::next_toggle(path, remote->name) ? remote->toggle_bit_mask : 0;
    } catch (const kel_tool::ToggleStateError& e) {
        if (!toggle_reported.exchange(true))
            log_warn("kel: toggle bits are not kept between runs (%s); lircd alternates them while it runs",
                     e.what());
    }
}

std::vector<int32_t> command_of(const std::vector<int32_t>& lengths) {
    std::vector<int32_t> cmd(KEL_IR_SLOTS, 0);
    cmd[0] = 1;
    std::copy(lengths.begin(), lengths.end(), cmd.begin() + 1);
    return cmd;
}

// A key of several codes in a row (LIRC's code->next), or one too long for
// a held key: each transmission as lircd schedules it, one library call
// each, on lircd's thread.
int send_one_by_one(ir_remote* remote, ir_ncode* code) {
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
        log_error("kel: %s %s with %zu transmissions is %zu lengths; the box holds %d", remote->name, code->name,
                  sends.size(), lengths.size(), KEL_IR_SLOTS - 3);
        return 0;
    }
    const auto cmd = command_of(lengths);
    const int channel = send_channel_now();
    std::string error;
    ++sends_waiting;
    {
        std::unique_lock<std::mutex> lock(box);
        settings_in_force();
        stream_broken = true;
        KEL_set_IR_Sendekanal(channel);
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

int kel_send(ir_remote* remote, ir_ncode* code) {
    if (pipe_read < 0) {
        log_error("kel: %s %s: the driver is not started", remote->name, code->name);
        return 0;
    }
    if (repeat_remote != nullptr) {
        // lircd's call for a repeat: the held press sends it, this counts.
        {
            std::lock_guard<std::mutex> l(press_lock);
            if (press && press->remote == remote && press->code == code && !press->done) {
                press->countdown_left = remote->repeat_countdown;
                ++press->requests;
                return 1;
            }
        }
        if (code->next != nullptr) return send_one_by_one(remote, code);
        return 0;  // the press has ended (it failed): lircd stops repeating
    }
    report_carrier(remote);
    // The press before ends its signal first (lircd no longer repeats it).
    finish_press();
    take_toggle(remote);
    if (code->next != nullptr) return send_one_by_one(remote, code);

    // The first transmission and the repeat; two transmissions make one
    // repeat where they alternate (LIRC's toggle_mask).
    std::vector<std::vector<int32_t>> sends;
    if (!kel_tool::encode_transmissions(remote, code, 2, 3, kFallbackGap, sends)) return 0;
    auto p = std::make_unique<Press>();
    p->remote = remote;
    p->code = code;
    p->min_repeat = remote->min_repeat;
    p->channel = send_channel_now();
    std::vector<int32_t> repeat = sends.size() > 1 ? sends[1] : sends[0];
    if (sends.size() > 2 && sends[2] != sends[1]) {
        repeat.insert(repeat.end(), sends[2].begin(), sends[2].end());
        p->per_repeat = 2;
    }
    // lircd counts the repeats it is asked for from here (SEND_ONCE's
    // count, SEND_START's limit); the remote's minimum is the press's own.
    remote->repeat_countdown = 0;
    code->transmit_state = nullptr;
    if (sends[0].size() > KEL_IR_SLOTS - 3 || repeat.size() > KEL_IR_SLOTS - 3) {
        remote->repeat_countdown = remote->min_repeat;
        return send_one_by_one(remote, code);
    }
    p->first = command_of(sends[0]);
    p->repeat = command_of(repeat);
    std::lock_guard<std::mutex> l(press_lock);
    press = std::move(p);
    sender = std::thread(send_press, press.get());
    return 1;
}

// ---- lircd's driver calls ---------------------------------------------------

int kel_open(const char* device) {
    // lircd opens the device again after it has handed over the driver
    // options: the device keeps its COM port apart from the com option.
    device_text = device != nullptr ? device : "auto";
    drv.device = device_text.c_str();
    std::string why;
    std::lock_guard<std::mutex> l(options_lock);
    if (!kel_plugin::apply_device(options, device_text, &why)) {
        refused = "device '" + device_text + "': " + why;
        log_error("kel: %s", refused.c_str());
        return DRV_ERR_BAD_VALUE;
    }
    return 0;
}

// Opens the port as a device is opened: a port this process may not use
// (no right to it, no UART there, a virtual box's file) fails the start,
// not a send later.
bool set_up_library() {
    kel_plugin::Options o;
    {
        std::lock_guard<std::mutex> l(options_lock);
        o = options;
    }
    const std::string port = kel_plugin::port_text(o, std::getenv("KEL_PORT"));
    if (!port.empty()) {
        KEL_set_Port(port.c_str());
        if (auto e = library_error(); !e.empty()) {
            log_error("kel: port '%s': %s", port.c_str(), e.c_str());
            return false;
        }
    }
    KEL_Init();
    TWerte w{};
    KEL_get_values(&w);
    std::string why, note;
    {
        std::lock_guard<std::mutex> l(options_lock);
        defaults = w;
        if (!settings_for(o, &w, &why, &note)) {
            log_error("kel: %s", why.c_str());
            return false;
        }
        wanted = w;
        settings_changed = true;
    }
    if (!note.empty()) log_info("kel: %s", note.c_str());
    if (o.capture_ms > 0)
        log_notice("kel: capture_ms is no longer needed: the receiver is heard as a stream, and a send waits "
                   "%d ms for it at the most",
                   kSliceMs);
    std::string which;
    kel_plugin::chosen_com(o, &which);
    if (!which.empty()) log_notice("kel: %s", which.c_str());
    {
        std::lock_guard<std::mutex> lock(box);
        settings_in_force();
        Setup_9600();
    }
    if (auto e = library_error(); !e.empty()) {
        log_error("kel: COM%d: %s", w.Com, e.c_str());
        return false;
    }
    log_notice("kel: COM%d, send channel %d (transmitter %d), %s, receiving %s", w.Com, w.IR_Sendekanal,
               w.IR_Sendekanal == 3 ? 2 : 1, port.empty() ? "hw" : port.c_str(), o.receive ? "on" : "off");
    return true;
}

int kel_init() {
    started_once = true;
    if (!refused.empty()) {
        log_error("kel: not started: %s", refused.c_str());
        return 0;
    }
    if (pipe_read >= 0) return 1;  // already running
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0) {
        log_perror_err("kel: pipe");
        return 0;
    }
    pipe_read = fds[0];
    pipe_write = fds[1];
    fcntl(pipe_write, F_SETFL, O_NONBLOCK);
    drop_reported = false;
    if (!set_up_library()) {
        close(pipe_read);
        close(pipe_write);
        pipe_read = pipe_write = -1;
        return 0;
    }
    drv.fd = pipe_read;
    rec_buffer_init();
    send_buffer_init();
    bool receive;
    {
        std::lock_guard<std::mutex> l(options_lock);
        receive = options.receive;
    }
    if (receive) start_capture();
    return 1;
}

int kel_deinit() {
    // A press still going out ends its signal (lircd has answered its
    // client already, and is no longer repeating it).
    finish_press();
    stop_capture();
    if (pipe_read >= 0) close(pipe_read);
    if (pipe_write >= 0) close(pipe_write);
    pipe_read = pipe_write = -1;
    drv.fd = -1;
    // Drops the port: the virtual box writes out and closes its files
    // (lircd ends on a signal, without running the library's destructors).
    KEL_set_Port("");
    return 1;
}

// irrecord and mode2 end with exit() while the driver runs: its threads
// end first (a thread still joinable at exit would end the program with
// std::terminate, before the program's own files are written out).
struct EndsAtExit {
    ~EndsAtExit() {
        if (pipe_read >= 0) kel_deinit();
    }
} ends_at_exit;

// An option, before the driver starts (lircd's --driver-options) or from a
// client while it runs (irsend DRV_OPTION): taken whole or refused with
// nothing changed. While running it holds from the next slice or send on.
int set_option(const option_t* opt) {
    std::unique_lock<std::mutex> l(options_lock);
    kel_plugin::Options next = options;
    std::string why;
    int result = kel_plugin::apply_option(next, opt->key, opt->value, &why);
    TWerte w{};
    if (result == 0 && pipe_read >= 0 && !settings_for(next, &w, &why, nullptr)) result = DRV_ERR_BAD_VALUE;
    if (result != 0) {
        const std::string text = std::string("driver option ") + opt->key + ":" + opt->value + ": " + why;
        if (!started_once) refused = text;
        l.unlock();
        log_error("kel: %s%s", text.c_str(), started_once ? " (nothing changed)" : "");
        return result;
    }
    const bool receive_was = options.receive;
    options = next;
    if (pipe_read < 0) return 0;
    wanted = w;
    settings_changed = true;
    l.unlock();
    if (next.receive && !receive_was) start_capture();
    if (!next.receive && receive_was) stop_capture();
    return 0;
}

// LIRC's SET_TRANSMITTERS: 1 is channel 0, 2 channel 3; the box sends on
// one at a time. 0, or lircd's "maximum of 2 transmitters" for a mask
// beyond them, or -1 ("could not set transmitters") for none or both.
int set_transmitters(uint32_t mask) {
    if (mask > 3) return 2;
    const int channel = kel_plugin::channel_of_mask(mask);
    if (channel < 0) {
        log_error("kel: transmitters 0x%x: the box sends on one at a time, 1 (channel 0) or 2 (channel 3)", mask);
        return -1;
    }
    {
        std::lock_guard<std::mutex> l(options_lock);
        options.channel = channel;
        wanted.IR_Sendekanal = channel;
        settings_changed = true;
    }
    log_info("kel: transmitter %u: send channel %d", mask == 1 ? 1u : 2u, channel);
    return 0;
}

int kel_drvctl(unsigned int cmd, void* arg) {
    switch (cmd) {
        case DRVCTL_SET_OPTION: return set_option(static_cast<const option_t*>(arg));
        case LIRC_SET_TRANSMITTER_MASK: return set_transmitters(*static_cast<const uint32_t*>(arg));
        case DRVCTL_GET_DEVICES: {
            auto* g = static_cast<glob_t*>(arg);
            glob_t_init(g);
            for (const std::string& d : kel_plugin::list_devices("/sys")) glob_t_add_path(g, d.c_str());
            return 0;
        }
        case DRVCTL_FREE_DEVICES: drv_enum_free(static_cast<glob_t*>(arg)); return 0;
        default: return DRV_ERR_NOT_IMPLEMENTED;
    }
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

driver kel_driver = {
    .device = "auto",
    .fd = -1,
    .features = LIRC_CAN_SEND_PULSE | LIRC_CAN_REC_MODE2 | LIRC_CAN_SET_TRANSMITTER_MASK,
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
    .driver_version = KEL_PLUGIN_VERSION,
    .info = nullptr,  // set when the plugin is loaded
    .close_func = default_close,
    .device_hint = "drvctl",
};

// The driver's info names its page in LIRC's plugin docs, found from where
// the plugin itself lies (the two folders keep their places below one
// prefix, wherever that is).
const std::string info_text = [] {
    std::string page = KEL_PLUGIN_DOC;
    Dl_info self{};
    if (dladdr(reinterpret_cast<void*>(&kel_open), &self) != 0 && self.dli_fname != nullptr) {
        std::string dir = self.dli_fname;
        dir.erase(dir.find_last_of('/') + 1);
        char real[PATH_MAX];
        if (realpath((dir + KEL_PLUGIN_TO_DOCS).c_str(), real) != nullptr) page = std::string(real) + "/kel.html";
    }
    std::string text =
        "The kel interface box on a PC serial port (libkel_dll.so): sends through its IR transmitters "
        "(1 on channel 0, 2 on channel 3) and receives from its IR receiver. Device: comN, N or /dev/ttySN, "
        "or a port text as KEL_PORT takes it (sim:OPTIONS: the virtual box). Options: com:N, channel:0|3, "
        "settings:FILE, receive:0|1. See file://" +
        page;
    return text;
}();
[[maybe_unused]] const bool info_set = (kel_driver.info = info_text.c_str(), true);

}  // namespace

// The table lircd looks up in the plugin (declared in lirc_driver.h).
__attribute__((visibility("default"))) const struct driver* hardwares[] = {&kel_driver, nullptr};
