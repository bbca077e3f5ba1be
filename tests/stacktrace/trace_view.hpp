// Reading the capture library's traces in tests.
#pragma once

#include <vector>

#include <kintral/stacktrace/from_exception.hpp>

namespace kintral::test {

// On x86 Windows, mingw-w64's GCC throws unwind by DWARF tables and raise no
// exception, so no vectored handler sees them and nothing records them; the
// Visual C++ runtime's throw records are recorded there as everywhere.
#if defined(_WIN32) && defined(__i386__)
inline constexpr bool compiler_throws_recorded = false;
#else
inline constexpr bool compiler_throws_recorded = true;
#endif

#define KINTRAL_SKIP_UNLESS_COMPILER_THROWS_RECORDED()                                                   \
    if (!::kintral::test::compiler_throws_recorded)                                                      \
    GTEST_SKIP() << "x86 Windows: GCC's throws unwind by DWARF tables without raising an exception, so " \
                    "the capture library's vectored handler never sees them"

// The trace of the exception being handled, or null.
inline const void* const* current_trace() {
    return static_cast<const void* const*>(kintral_stacktrace_impl_current_exception_stacktrace());
}

// The frames of a null-terminated trace, copied (none for a null trace).
inline std::vector<const void*> copy_of(const void* const* trace) {
    std::vector<const void*> frames;
    for (; trace != nullptr && *trace != nullptr; ++trace) frames.push_back(*trace);
    return frames;
}

}  // namespace kintral::test
