// Reading the capture library's traces in tests.
#pragma once

#include <vector>

#include <kintral/stacktrace/from_exception.hpp>

namespace kintral::test {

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
