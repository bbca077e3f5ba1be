// Where a caught exception was thrown, each frame named.
#include <cstddef>
#include <cstdio>
#include <stdexcept>

#include <kintral/stacktrace/from_exception.hpp>
#include <kintral/stacktrace/symbols.hpp>

[[gnu::noinline]] void read_config() { throw std::runtime_error("no config"); }

int main() {
    try {
        read_config();
    } catch (const std::exception& e) {
        // The trace recorded at the throw: null-ended return addresses, or null.
        auto frames = static_cast<const void* const*>(kintral_stacktrace_impl_current_exception_stacktrace());
        std::size_t count = 0;
        while (frames != nullptr && frames[count] != nullptr) ++count;
        std::printf("%s, thrown at:\n%s", e.what(), kintral::stacktrace::to_string(frames, count).c_str());
    }
}
