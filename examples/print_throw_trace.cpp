// Throws through a few functions, catches, and prints where the exception
// was thrown: the trace that the capture library took at the throw.
//
// Build with the capture library linked at start-up (it is on the link line
// before the C++ runtime), and export this program's own symbols
// (-rdynamic) so that dladdr can name its functions.
#include <cstdio>
#include <cstdlib>
#include <stdexcept>
#include <string>

#include <kintral/stacktrace/from_exception.hpp>

#if defined(_WIN32)
std::string describe(const void* frame) {
    char text[32];
    std::snprintf(text, sizeof text, "%p", frame);
    return text;
}
#else
#include <cxxabi.h>
#include <dlfcn.h>

// "function+offset (module)", demangled where the name is C++.
std::string describe(const void* frame) {
    Dl_info info{};
    if (dladdr(static_cast<const char*>(frame) - 1, &info) == 0 || info.dli_sname == nullptr) {
        char text[32];
        std::snprintf(text, sizeof text, "%p", frame);
        return text;
    }
    int status = 0;
    char* demangled = abi::__cxa_demangle(info.dli_sname, nullptr, nullptr, &status);
    std::string name = status == 0 ? demangled : info.dli_sname;
    std::free(demangled);
    char offset[32];
    std::snprintf(offset, sizeof offset, "+0x%zx",
                  static_cast<std::size_t>(static_cast<const char*>(frame) -
                                           static_cast<const char*>(info.dli_saddr)));
    return name + offset + " (" + info.dli_fname + ")";
}
#endif

[[gnu::noinline]] void parse_setting(const std::string& text) {
    if (text.empty()) throw std::invalid_argument("empty setting");
}

[[gnu::noinline]] void load_settings() {
    parse_setting("");
    std::puts("not reached");
}

[[gnu::noinline]] void start_service() {
    load_settings();
    std::puts("not reached");
}

int main() {
    try {
        start_service();
    } catch (const std::exception& e) {
        std::printf("caught: %s\nthrown at:\n", e.what());
        const auto* frames =
            static_cast<const void* const*>(kintral_stacktrace_impl_current_exception_stacktrace());
        for (int i = 0; frames != nullptr && frames[i] != nullptr && i < 8; ++i) {
            std::printf("  #%d %s\n", i, describe(frames[i]).c_str());
        }
    }
}
