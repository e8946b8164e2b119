/* SPDX-License-Identifier: GPL-2.0-or-later */
// The demo's link to libkel_dll.so.
//
// The program does not link the library: it opens it at start with dlopen
// and binds the functions it uses by name, so that a missing or incomplete
// library is reported in a message box instead of a loader error.
#pragma once

#include <memory>
#include <stdexcept>
#include <string>

#include "kel_dll.h"

namespace kel_demo {

// The library could not be opened or lacks a function; what() says which.
class BindingError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// The library's file name.
inline constexpr const char* kLibraryName = "libkel_dll.so";

// The eight functions the demo calls. Tests fill the pointers with their
// own functions; load() fills them from a library file.
struct KelBinding {
    decltype(&::KEL_Init) KEL_Init = nullptr;
    decltype(&::KEL_set_Com) KEL_set_Com = nullptr;
    decltype(&::KEL_set_IR_Sendekanal) KEL_set_IR_Sendekanal = nullptr;
    decltype(&::KEL_IR_Lernen_pur) KEL_IR_Lernen_pur = nullptr;
    decltype(&::KEL_IR_Lernen_pfiffig) KEL_IR_Lernen_pfiffig = nullptr;
    decltype(&::KEL_IR_Senden) KEL_IR_Senden = nullptr;
    decltype(&::Str2I) Str2I = nullptr;
    decltype(&::KEL_get_Fehler) KEL_get_Fehler = nullptr;

    // The open library; it stays loaded while any copy of the binding
    // lives. Empty for a binding made of plain function pointers.
    std::shared_ptr<void> handle;

    // Where the library was loaded from (as given to dlopen).
    std::string source;

    // Opens the library at path (a bare file name goes through the
    // system's search path) and binds every function. Throws BindingError
    // naming the file, or every function that is missing.
    static KelBinding load(const std::string& path);
};

// Opens libkel_dll.so from program_dir when the file is there, else from
// the system's search path, and binds it. Throws BindingError.
KelBinding load_kel_library(const std::string& program_dir);

}  // namespace kel_demo
