#include <dlfcn.h>

#include <cstring>

#include "frame_names.hpp"

namespace kintral::test {

bool frame_in(const void* frame, const char* name, const void*) {
    Dl_info info{};
    // A return address may sit just past the function's end: look one byte back.
    if (::dladdr(static_cast<const char*>(frame) - 1, &info) == 0 || info.dli_sname == nullptr) return false;
    return std::strcmp(info.dli_sname, name) == 0;
}

bool routine_omits_callers_frame() { return false; }

std::string describe_frame(const void* frame) {
    Dl_info info{};
    if (::dladdr(static_cast<const char*>(frame) - 1, &info) == 0) return "?";
    return std::string(info.dli_sname != nullptr ? info.dli_sname : "?") + " in " +
           (info.dli_fname != nullptr ? info.dli_fname : "?");
}

}  // namespace kintral::test
