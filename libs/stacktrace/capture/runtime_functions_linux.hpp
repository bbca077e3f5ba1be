// The C++ runtime's own functions beneath the ones this library replaces,
// looked up once at load and again on demand by a caller that came first.
#pragma once

#include <dlfcn.h>

#include <atomic>
#include <cstdlib>

namespace kintral::stacktrace::impl {

// The next definition of `name` after ours; null when there is none.
template <typename Function>
Function next_function(const char* name) noexcept {
    return reinterpret_cast<Function>(::dlsym(RTLD_NEXT, name));
}

// The runtime's `name`, as kept in `cache` or looked up now: a call made
// before the library's load resolved it finds it here.
template <typename Function>
Function runtime_function(std::atomic<Function>& cache, const char* name) noexcept {
    Function found = cache.load(std::memory_order_acquire);
    if (found == nullptr) {
        found = next_function<Function>(name);
        if (found == nullptr) std::abort();  // no C++ runtime beneath us
        cache.store(found, std::memory_order_release);
    }
    return found;
}

}  // namespace kintral::stacktrace::impl
