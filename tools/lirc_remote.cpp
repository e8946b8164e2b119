// SPDX-License-Identifier: GPL-2.0-or-later
#include "lirc_remote.h"

#include <lirc/config_file.h>
#include <lirc/ir_remote.h>
#include <lirc/lirc_log.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <sstream>

#include "lirc_frame.h"

namespace kel_tool {
namespace {

// LIRC's reader refuses nothing by size; a handset's configuration is a
// few kilobytes, the largest of LIRC's remotes database below 200 KiB.
constexpr off_t kMaxConfigBytes = 4 << 20;

// The gap kept after a transmission of a configuration that names none.
constexpr int32_t kFallbackGap = 100000;

// LIRC reports what it finds wrong in a configuration through its log.
// While a file is read the log goes to a private temporary file, whose
// error lines then name the fault.
class LircLogCapture {
public:
    LircLogCapture() {
        const char* tmp = std::getenv("TMPDIR");
        path_ = std::string(tmp && *tmp ? tmp : "/tmp") + "/kel-lirc-log.XXXXXX";
        const int fd = mkstemp(path_.data());
        if (fd < 0) {
            path_.clear();
            return;
        }
        close(fd);
        lirc_log_set_file(path_.c_str());
        if (lirc_log_open("kel", 0, LIRC_WARNING) != 0) {
            unlink(path_.c_str());
            path_.clear();
        }
    }
    ~LircLogCapture() {
        if (path_.empty()) return;
        lirc_log_close();
        unlink(path_.c_str());
    }
    // The error lines logged so far, each without LIRC's prefix.
    std::string errors() const {
        if (path_.empty()) return {};
        std::ifstream in(path_);
        std::string line, out;
        while (std::getline(in, line)) {
            const auto at = line.find("Error: ");
            if (at == std::string::npos) continue;
            std::string text = line.substr(at + 7);
            if (text.starts_with("reading of file")) continue;  // says nothing the caller does not know
            out += (out.empty() ? "" : out.ends_with(':') ? " " : "; ") + text;
        }
        return out;
    }

private:
    std::string path_;
};

std::vector<std::string> key_names(const ir_remote* r) {
    std::vector<std::string> keys;
    for (const ir_ncode* c = r->codes; c != nullptr && c->name != nullptr; ++c) keys.emplace_back(c->name);
    return keys;
}

ir_ncode* find_key(const ir_remote* r, const std::string& key) {
    for (ir_ncode* c = r->codes; c != nullptr && c->name != nullptr; ++c)
        if (key == c->name) return c;
    return nullptr;
}

}  // namespace

LircConfig::LircConfig(const std::string& path) : path_(path) {
    struct stat st {};
    if (stat(path.c_str(), &st) != 0) throw LircRemoteError(path + ": cannot open: " + std::strerror(errno));
    if (S_ISDIR(st.st_mode)) throw LircRemoteError(path + ": is a directory");
    if (!S_ISREG(st.st_mode)) throw LircRemoteError(path + ": not a regular file");
    if (st.st_size > kMaxConfigBytes)
        throw LircRemoteError(path + ": larger than " + std::to_string(kMaxConfigBytes >> 20) +
                              " MiB: not a LIRC configuration");
    std::unique_ptr<FILE, int (*)(FILE*)> f(std::fopen(path.c_str(), "r"), std::fclose);
    if (!f) throw LircRemoteError(path + ": cannot open: " + std::strerror(errno));
    ir_remote* read = nullptr;
    std::string why;
    {
        LircLogCapture log;
        read = read_config(f.get(), path.c_str());
        why = log.errors();
    }
    if (read == reinterpret_cast<ir_remote*>(-1) || read == nullptr) {
        if (read == nullptr && why.empty()) why = "it holds no remote";
        throw LircRemoteError(path + ": LIRC cannot read it: " + (why.empty() ? "not a configuration" : why));
    }
    remotes_ = read;
}

LircConfig::~LircConfig() {
    if (remotes_ != nullptr) free_config(remotes_);
}

std::vector<LircRemoteKeys> LircConfig::list() const {
    std::vector<LircRemoteKeys> out;
    for (const ir_remote* r = remotes_; r != nullptr; r = r->next) out.push_back({r->name, key_names(r)});
    return out;
}

ir_remote* LircConfig::find_remote(const std::string& remote, const std::string& key) const {
    if (!remote.empty()) {
        for (ir_remote* r = remotes_; r != nullptr; r = r->next)
            if (remote == r->name) return r;
        throw LircRemoteError(path_ + ": no remote named " + remote);
    }
    std::vector<ir_remote*> holders;
    for (ir_remote* r = remotes_; r != nullptr; r = r->next)
        if (find_key(r, key) != nullptr) holders.push_back(r);
    if (holders.size() > 1)
        throw LircRemoteError(path_ + ": key " + key + " is in " + std::to_string(holders.size()) +
                              " remotes (" + holders[0]->name + ", " + holders[1]->name +
                              (holders.size() > 2 ? ", ..." : "") + "): name the remote before the key");
    if (holders.empty()) {
        const std::string where = remotes_->next == nullptr ? std::string("remote ") + remotes_->name
                                                            : std::string("any remote");
        throw LircRemoteError(path_ + ": no key " + key + " in " + where);
    }
    return holders[0];
}

std::string LircConfig::remote_of(const std::string& remote, const std::string& key) const {
    const ir_remote* r = find_remote(remote, key);
    if (find_key(r, key) == nullptr) throw LircRemoteError(path_ + ": no key " + key + " in remote " + r->name);
    return r->name;
}

ir_remote* LircConfig::named(const std::string& remote_name) const {
    for (ir_remote* r = remotes_; r != nullptr; r = r->next)
        if (remote_name == r->name) return r;
    return nullptr;
}

bool LircConfig::has_toggle(const std::string& remote_name) const {
    const ir_remote* r = named(remote_name);
    return r != nullptr && has_toggle_bit_mask(r);
}

std::vector<std::vector<int32_t>> LircConfig::transmissions(const std::string& remote_name, const std::string& key,
                                                            std::optional<int32_t> count, bool toggle,
                                                            std::string* remote_used) const {
    ir_remote* r = find_remote(remote_name, key);
    ir_ncode* code = find_key(r, key);
    if (code == nullptr) throw LircRemoteError(path_ + ": no key " + key + " in remote " + r->name);
    if (remote_used) *remote_used = r->name;

    // LIRC's encoder keeps its state in the remote and the code, as lircd
    // does between presses: start as a fresh press would, with this
    // press's toggle bit (lircd flips it at every SEND_ONCE and SEND_START).
    const int saved_min_repeat = r->min_repeat;
    if (count) r->min_repeat = 0;  // the repeats are counted here, not joined by the encoder
    repeat_remote = nullptr;
    code->transmit_state = nullptr;
    r->toggle_bit_mask_state = toggle ? r->toggle_bit_mask : 0;
    r->toggle_mask_state = 0;
    // Once only: a repeat code is written behind the buffer pointer that
    // the first transmission set.
    send_buffer_init();

    std::vector<std::vector<int32_t>> sends;
    std::string failure;
    {
        LircLogCapture log;
        // Never more than the array could hold, whatever the file or the
        // count says; transmissions still alike by then stay alike.
        const size_t most = static_cast<size_t>(kMaxLengths) + 1;
        if (!encode_transmissions(r, code, count ? *count - 1 : -1, most, kFallbackGap, sends))
            failure = log.errors();
    }
    r->min_repeat = saved_min_repeat;
    code->transmit_state = nullptr;
    if (sends.empty())
        throw LircRemoteError(path_ + ": LIRC cannot encode key " + key + " of remote " + r->name +
                              (failure.empty() ? std::string() : ": " + failure));
    for (const auto& s : sends)
        for (int32_t v : s)
            if (v <= 0)
                throw LircRemoteError(path_ + ": key " + key + " of remote " + r->name +
                                      " encodes to a length of 0: the box cannot send it");
    return sends;
}

IrCommand press_command(const std::vector<std::vector<int32_t>>& sends, std::optional<int32_t> count,
                        const std::string& what) {
    bool alike = true;
    for (const auto& s : sends) alike = alike && s == sends.front();
    std::vector<int32_t> lengths;
    if (alike) {
        lengths = sends.front();
    } else {
        for (const auto& s : sends) {
            lengths.insert(lengths.end(), s.begin(), s.end());
            if (static_cast<int>(lengths.size()) > kMaxLengths) break;
        }
    }
    if (static_cast<int>(lengths.size()) > kMaxLengths)
        throw LircRemoteError(what + " takes " +
                              (alike ? std::to_string(lengths.size()) : "more than " + std::to_string(kMaxLengths)) +
                              " lengths" + (alike ? "" : " with " + std::to_string(sends.size()) + " transmissions") +
                              "; the box holds " + std::to_string(kMaxLengths) +
                              (count && *count > 1 ? ": give a smaller --count" : ""));
    IrCommand cmd{};
    cmd[0] = !alike ? 1 : count ? *count : static_cast<int32_t>(sends.size());
    for (size_t i = 0; i < lengths.size(); ++i) cmd[i + 1] = lengths[i];
    return cmd;
}

IrCommand LircConfig::encode(const std::string& remote_name, const std::string& key, std::optional<int32_t> count,
                             std::string* remote_used, bool toggle) const {
    std::string used;
    const auto sends = transmissions(remote_name, key, count, toggle, &used);
    if (remote_used) *remote_used = used;
    return press_command(sends, count, path_ + ": key " + key + " of remote " + used);
}

std::optional<HeldPress> held_form(const std::vector<std::vector<int32_t>>& sends, int32_t repeats) {
    if (sends.size() < 2 || repeats < 1 || sends[1] == sends[0]) return std::nullopt;
    for (const auto& s : sends)
        if (static_cast<int>(s.size()) > kMaxLengths) return std::nullopt;
    for (size_t i = 2; i < sends.size(); ++i)
        if (sends[i] != sends[1]) return std::nullopt;
    HeldPress p;
    p.first[0] = 1;
    std::copy(sends[0].begin(), sends[0].end(), p.first.begin() + 1);
    p.repeat[0] = repeats;
    std::copy(sends[1].begin(), sends[1].end(), p.repeat.begin() + 1);
    return p;
}

LircConfig::Carrier LircConfig::carrier(const std::string& remote_name) const {
    const ir_remote* r = named(remote_name);
    return r == nullptr ? Carrier{} : Carrier{r->freq != 0 ? r->freq : DEFAULT_FREQ, r->duty_cycle};
}

}  // namespace kel_tool
