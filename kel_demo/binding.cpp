// SPDX-License-Identifier: GPL-2.0-or-later
#include "binding.h"

#include <dlfcn.h>
#include <sys/stat.h>

namespace kel_demo {
namespace {

std::string last_dl_error() {
    const char* e = dlerror();
    return e != nullptr ? e : "unknown reason";
}

template <class Fn>
void bind(void* handle, const char* name, Fn& target, std::string& missing) {
    dlerror();
    void* p = dlsym(handle, name);
    if (p == nullptr) {
        if (!missing.empty()) missing += ", ";
        missing += name;
        return;
    }
    target = reinterpret_cast<Fn>(p);
}

void* open_library(const std::string& path) {
    dlerror();
    return dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
}

// Binds every function of the open library raw, which the binding then
// owns (it is closed again when binding fails).
KelBinding bind_all(void* raw, const std::string& path) {
    KelBinding b;
    b.handle = std::shared_ptr<void>(raw, [](void* h) { dlclose(h); });
    b.source = path;

    std::string missing;
    bind(raw, "KEL_Init", b.KEL_Init, missing);
    bind(raw, "KEL_set_Com", b.KEL_set_Com, missing);
    bind(raw, "KEL_set_IR_Sendekanal", b.KEL_set_IR_Sendekanal, missing);
    bind(raw, "KEL_IR_Lernen_pur", b.KEL_IR_Lernen_pur, missing);
    bind(raw, "KEL_IR_Lernen_pfiffig", b.KEL_IR_Lernen_pfiffig, missing);
    bind(raw, "KEL_IR_Senden", b.KEL_IR_Senden, missing);
    bind(raw, "Str2I", b.Str2I, missing);
    bind(raw, "KEL_get_Fehler", b.KEL_get_Fehler, missing);
    if (!missing.empty()) {
        throw BindingError("The library " + path + " lacks the function" +
                           (missing.find(',') != std::string::npos ? "s " : " ") + missing + ".");
    }
    return b;
}

}  // namespace

KelBinding KelBinding::load(const std::string& path) {
    void* raw = open_library(path);
    if (raw == nullptr) {
        throw BindingError("The library " + path + " could not be loaded:\n" + last_dl_error());
    }
    return bind_all(raw, path);
}

KelBinding load_kel_library(const std::string& program_dir) {
    // A library beside the program wins. When the file is there but does
    // not load, that is reported rather than quietly taking another copy.
    const std::string beside = program_dir + "/" + kLibraryName;
    struct stat st {};
    if (!program_dir.empty() && stat(beside.c_str(), &st) == 0) {
        return KelBinding::load(beside);
    }
    void* raw = open_library(kLibraryName);
    if (raw == nullptr) {
        throw BindingError(std::string("The library ") + kLibraryName +
                           " was found neither beside the program (" + program_dir +
                           ") nor on the system's library search path:\n" + last_dl_error());
    }
    return bind_all(raw, kLibraryName);
}

}  // namespace kel_demo
