// SPDX-License-Identifier: GPL-2.0-or-later
#include "errors.h"

#include <atomic>
#include <cstring>

#include "kel_dll.h"

namespace kel {
namespace {
thread_local int32_t t_code = kOk;
thread_local std::string t_message;

// Set while a call holds the library; t_depth counts how often the
// calling thread has taken it.
std::atomic<bool> g_running{false};
thread_local int t_depth = 0;
// Set while the calling thread runs a host's callback from inside a call.
thread_local bool t_in_callback = false;
// Calls that have held the library, counted as they take it.
std::atomic<uint64_t> g_calls{0};
}  // namespace

uint64_t exclusive_calls() { return g_calls.load(std::memory_order_relaxed); }

CallbackScope::CallbackScope() : was_(t_in_callback) { t_in_callback = true; }
CallbackScope::~CallbackScope() { t_in_callback = was_; }

ExclusiveCall::ExclusiveCall() {
    // A callback must not reach into the call that runs it.
    if (t_in_callback) {
        held_ = false;
        return;
    }
    if (t_depth > 0) {
        ++t_depth;
        held_ = true;
        return;
    }
    held_ = !g_running.exchange(true, std::memory_order_acquire);
    if (held_) {
        t_depth = 1;
        g_calls.fetch_add(1, std::memory_order_relaxed);
    }
}

ExclusiveCall::~ExclusiveCall() {
    if (held_ && --t_depth == 0) g_running.store(false, std::memory_order_release);
}

void busy_error() { throw KelError(kBusy, "another call of the library is running"); }

void range_error(const std::string& what) { throw KelError(kRange, "range error: " + what); }
void argument_error(const std::string& what) { throw KelError(kArgument, "invalid argument: " + what); }
void port_error(const std::string& what) { throw KelError(kPort, "port access: " + what); }
void file_error(const std::string& what) { throw KelError(kFile, "file I/O error: " + what); }

void clear_error() {
    t_code = kOk;
    t_message.clear();
}

void set_error(int32_t code, const std::string& message) {
    t_code = code;
    t_message = message;
}

int32_t error_code() { return t_code; }
const std::string& error_message() { return t_message; }

void check_buffer(const char* out, int32_t out_size, const char* name) {
    if (out_size < 0)
        argument_error(std::string(name) + " size is negative (" + std::to_string(out_size) + ")");
    if (out == nullptr && out_size > 0)
        argument_error(std::string(name) + " is NULL but its size is " + std::to_string(out_size));
}

int32_t put_text(const std::string& text, char* out, int32_t out_size) {
    if (out != nullptr && out_size > 0) {
        size_t n = text.size();
        if (n > static_cast<size_t>(out_size - 1)) n = static_cast<size_t>(out_size - 1);
        std::memcpy(out, text.data(), n);
        out[n] = '\0';
    }
    if (text.size() > static_cast<size_t>(INT32_MAX)) return INT32_MAX;
    return static_cast<int32_t>(text.size());
}

std::string take_text(const char* text, const char* name) {
    if (text == nullptr) argument_error(std::string(name) + " is NULL");
    return std::string(text);
}

int32_t to_i32(int64_t v, const char* what) {
    if (v < INT32_MIN || v > INT32_MAX)
        range_error(std::string(what) + " " + std::to_string(v) + " does not fit in 32 bits");
    return static_cast<int32_t>(v);
}

}  // namespace kel

extern "C" KEL_API int32_t KEL_get_Fehler(char* out, int32_t out_size) {
    // Reading the error must not clear it, and a bad buffer is simply not
    // written: the code is still returned.
    const int32_t code = kel::error_code();
    if (out_size > 0 && out != nullptr) kel::put_text(kel::error_message(), out, out_size);
    return code;
}
