// A library loaded by name that collects its own frames, for the tests of
// unloaded, rebuilt and stripped modules.
#include <kintral/stacktrace/this_thread_frames.hpp>

#if defined(_WIN32)
#define KINTRAL_MODULE_EXPORT __declspec(dllexport)
#else
#define KINTRAL_MODULE_EXPORT __attribute__((visibility("default")))
#endif

#if defined(KINTRAL_MODULE_REBUILT)
// The same code at other lines of another file: a rebuild of the library.
#line 300 "module_rebuilt.cpp"
#endif

namespace {
unsigned collect_line = 0;
}

extern "C" KINTRAL_MODULE_EXPORT __attribute__((noinline)) unsigned kintral_symbols_module_frames(
    const void** frames, unsigned capacity) {
    collect_line = __LINE__; const unsigned count = kintral::stacktrace::detail::this_thread_frames::collect(frames, capacity, 0);
    asm volatile("" ::: "memory");  // keep the call from becoming a jump
    return count;
}

extern "C" KINTRAL_MODULE_EXPORT unsigned kintral_symbols_module_line() { return collect_line; }
