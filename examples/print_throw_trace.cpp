// Throws through a few functions, catches, and prints where the exception
// was thrown: the trace that the capture library took at the throw, each
// frame named with its function, source file and line.
//
// Build with debug information (-g; -gdwarf-4 for Windows builds, the form
// that DbgHelp reads) and with the capture library linked at start-up (it
// is on the link line before the C++ runtime).
#include <cstddef>
#include <cstdio>
#include <stdexcept>
#include <string>

#include <kintral/stacktrace/from_exception.hpp>
#include <kintral/stacktrace/symbols.hpp>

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
        std::size_t count = 0;
        while (frames != nullptr && frames[count] != nullptr && count < 8) ++count;
        std::fputs(kintral::stacktrace::to_string(frames, count).c_str(), stdout);
    }
}
