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

IrCommand LircConfig::encode(const std::string& remote_name, const std::string& key,
                             std::optional<int32_t> count, std::string* remote_used) const {
    ir_remote* r = find_remote(remote_name, key);
    ir_ncode* code = find_key(r, key);
    if (code == nullptr) throw LircRemoteError(path_ + ": no key " + key + " in remote " + r->name);
    if (remote_used) *remote_used = r->name;

    // LIRC's encoder keeps its state in the remote and the code, as lircd
    // does between presses: start as a fresh SEND_ONCE would.
    const int saved_min_repeat = r->min_repeat;
    if (count) r->min_repeat = 0;  // the repeats are counted here, not joined by the encoder
    repeat_remote = nullptr;
    code->transmit_state = nullptr;
    r->toggle_bit_mask_state = 0;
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

    bool alike = true;
    for (const auto& s : sends) alike = alike && s == sends.front();
    std::vector<int32_t> lengths;
    if (alike) {
        lengths = sends.front();
    } else {
        for (const auto& s : sends) lengths.insert(lengths.end(), s.begin(), s.end());
    }
    if (static_cast<int>(lengths.size()) > kMaxLengths)
        throw LircRemoteError(path_ + ": key " + key + " of remote " + r->name + " takes " +
                              std::to_string(lengths.size()) + " lengths" +
                              (alike ? "" : " with " + std::to_string(sends.size()) + " transmissions") +
                              "; the box holds " + std::to_string(kMaxLengths) +
                              (count && *count > 1 ? ": give a smaller --count" : ""));
    for (int32_t v : lengths)
        if (v <= 0)
            throw LircRemoteError(path_ + ": key " + key + " of remote " + r->name +
                                  " encodes to a length of 0: the box cannot send it");
    IrCommand cmd{};
    cmd[0] = !alike ? 1 : count ? *count : static_cast<int32_t>(sends.size());
    for (size_t i = 0; i < lengths.size(); ++i) cmd[i + 1] = lengths[i];
    return cmd;
}

LircConfig::Carrier LircConfig::carrier(const std::string& remote_name) const {
    for (const ir_remote* r = remotes_; r != nullptr; r = r->next)
        if (remote_name == r->name) return {r->freq != 0 ? r->freq : DEFAULT_FREQ, r->duty_cycle};
    return {};
}

}  // namespace kel_tool
