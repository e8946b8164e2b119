/* SPDX-License-Identifier: GPL-2.0-or-later */
// Failure reporting across the C interface.
//
// Inside the library a failure is a thrown KelError; every export runs its
// body through guard(), which clears the thread's error state on entry and
// turns an exception into an error code and message for KEL_get_Fehler.
// No exception ever leaves an export.
//
// Exports that use the port, the shared buffers or the settings run their
// body through guard_exclusive() instead: one such call at a time in the
// process, and a second one, from another thread, fails at once with
// kBusy.
#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>

namespace kel {

enum ErrorCode : int32_t {
    kOk = 0,
    kRange = 1,
    kFile = 2,
    kPort = 3,
    kArgument = 4,
    kBusy = 5,
};

class KelError : public std::runtime_error {
public:
    KelError(int32_t code, const std::string& message)
        : std::runtime_error(message), code_(code) {}
    int32_t code() const { return code_; }

private:
    int32_t code_;
};

[[noreturn]] void range_error(const std::string& what);
[[noreturn]] void argument_error(const std::string& what);
[[noreturn]] void port_error(const std::string& what);
[[noreturn]] void file_error(const std::string& what);

void clear_error();
void set_error(int32_t code, const std::string& message);
int32_t error_code();
const std::string& error_message();

// Throws an invalid-argument error when p is NULL.
template <class T>
T* require(T* p, const char* name) {
    if (p == nullptr) argument_error(std::string(name) + " is NULL");
    return p;
}

// Checks a caller buffer (out, out_size) before anything is written.
void check_buffer(const char* out, int32_t out_size, const char* name);

// Writes text into a caller buffer snprintf style and returns its full
// length (without the NUL). The buffer must have passed check_buffer.
int32_t put_text(const std::string& text, char* out, int32_t out_size);

// A NUL-terminated caller text; NULL is an invalid argument.
std::string take_text(const char* text, const char* name);

// Narrows a 64-bit value to 32 bits, raising a range error when it does
// not fit.
int32_t to_i32(int64_t v, const char* what);

// Runs an export body. On failure the error is recorded and fail_value is
// returned.
template <class R, class F>
R guard(R fail_value, F&& body) {
    clear_error();
    try {
        return body();
    } catch (const KelError& e) {
        set_error(e.code(), e.what());
    } catch (const std::bad_alloc&) {
        set_error(kRange, "out of memory");
    } catch (const std::exception& e) {
        set_error(kArgument, e.what());
    } catch (...) {
        set_error(kArgument, "unexpected failure");
    }
    return fail_value;
}

template <class F>
void guard_void(F&& body) {
    guard(0, [&] {
        body();
        return 0;
    });
}

// The process-wide mark of a running call that uses the port, the shared
// buffers or the settings. Taking it never waits: while another thread
// holds it, held() is false. A thread that already holds it takes it
// again (an export called from inside another one goes ahead).
class ExclusiveCall {
public:
    ExclusiveCall();
    ~ExclusiveCall();
    ExclusiveCall(const ExclusiveCall&) = delete;
    ExclusiveCall& operator=(const ExclusiveCall&) = delete;
    bool held() const { return held_; }

private:
    bool held_;
};

// Marks the calling thread as running a host's callback from inside a
// call (the held send's Weiter): while it lasts, every call that uses the
// port, the shared buffers or the settings fails with kBusy, also on this
// thread, instead of reaching into the call in progress.
class CallbackScope {
public:
    CallbackScope();
    ~CallbackScope();
    CallbackScope(const CallbackScope&) = delete;
    CallbackScope& operator=(const CallbackScope&) = delete;

private:
    bool was_;
};

// How many calls have held the library so far (an export called from
// inside another counts with it): a call that finds the count one above
// what it left knows that no other call used the port in between.
uint64_t exclusive_calls();

// Throws the kBusy error.
[[noreturn]] void busy_error();

// guard() for an export that uses the port, the shared buffers or the
// settings: while another such call runs in the process it fails at once
// with kBusy and fail_value, touching nothing.
template <class R, class F>
R guard_exclusive(R fail_value, F&& body) {
    return guard(fail_value, [&]() -> R {
        const ExclusiveCall call;
        if (!call.held()) busy_error();
        return body();
    });
}

template <class F>
void guard_exclusive_void(F&& body) {
    guard_exclusive(0, [&] {
        body();
        return 0;
    });
}

}  // namespace kel
