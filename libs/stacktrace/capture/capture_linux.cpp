// The throw hook on Linux: this library defines __cxa_throw, so that every
// throw of the program (linked with it at start-up) comes here first; it
// records, then hands over to the runtime's own __cxa_throw.
#include <dlfcn.h>

#include <atomic>
#include <cstddef>
#include <cstdlib>
#include <cstring>

#include <kintral/stacktrace/export.hpp>
#include <kintral/stacktrace/this_thread_frames.hpp>

#include "capture/capture_backend.hpp"
#include "capture/itanium_abi.hpp"

namespace kintral::stacktrace::impl {

using cxa_throw_function = void (*)(void*, std::type_info*, void (*)(void*));

namespace {

cxa_throw_function find_runtime_throw() noexcept {
    return reinterpret_cast<cxa_throw_function>(::dlsym(RTLD_NEXT, "__cxa_throw"));
}

// Resolved at load; a throw from code that runs before us resolves it then.
std::atomic<cxa_throw_function> runtime_throw{find_runtime_throw()};

// malloc with a size header, so that growing a block can zero what it gains
// and nothing else, as the Windows process heap does.
struct alignas(std::max_align_t) block_header {
    std::size_t bytes;
};

void* heap_allocate(void*, std::size_t bytes, bool zeroed) noexcept {
    void* base = zeroed ? std::calloc(1, sizeof(block_header) + bytes)
                        : std::malloc(sizeof(block_header) + bytes);
    if (base == nullptr) return nullptr;
    static_cast<block_header*>(base)->bytes = bytes;
    return static_cast<block_header*>(base) + 1;
}

// A throw that keeps the table's length keeps its block: no realloc call.
void* heap_reallocate_zeroed(void*, void* block, std::size_t bytes) noexcept {
    auto* header = static_cast<block_header*>(block) - 1;
    const std::size_t old_bytes = header->bytes;
    if (bytes == old_bytes) return block;
    auto* moved = static_cast<block_header*>(std::realloc(header, sizeof(block_header) + bytes));
    if (moved == nullptr) return nullptr;
    if (bytes > old_bytes) std::memset(reinterpret_cast<char*>(moved + 1) + old_bytes, 0, bytes - old_bytes);
    moved->bytes = bytes;
    return moved + 1;
}

void heap_release(void*, void* block) noexcept {
    if (block != nullptr) std::free(static_cast<block_header*>(block) - 1);
}

}  // namespace

heap process_heap() noexcept {
    return {nullptr, heap_allocate, heap_reallocate_zeroed, heap_release};
}

handled_exception exception_being_handled() noexcept { return itanium::caught_exception(); }

}  // namespace kintral::stacktrace::impl

// The hook's steps for one throw, called by __cxa_throw (throw_hook_linux.S)
// before it jumps to the runtime's own; returns that one. Out of line, so
// that a trace starts a fixed number of calls below the throw (collect,
// fill_trace_buffer, record_throw, this function, __cxa_throw: the skip of 5).
extern "C" __attribute__((visibility("hidden"), noinline)) kintral::stacktrace::impl::cxa_throw_function
kintral_capture_before_throw(void* thrown) noexcept {
    namespace impl = kintral::stacktrace::impl;
    if (impl::thread_capture_state* state = impl::this_thread_state();
        state != nullptr && state->capture_stacktraces_at_throw) {
        const auto object = reinterpret_cast<std::uintptr_t>(thrown);
        const impl::handled_exception handled = impl::exception_being_handled();
        if (!impl::is_rethrow(object, handled)) {
            impl::record_throw(*state, object, handled, impl::process_heap(),
                               kintral::stacktrace::detail::this_thread_frames::collect);
        }
    }
    impl::cxa_throw_function runtime = impl::runtime_throw.load(std::memory_order_acquire);
    if (runtime == nullptr) {
        runtime = impl::find_runtime_throw();
        if (runtime == nullptr) std::abort();  // no C++ runtime to throw with
        impl::runtime_throw.store(runtime, std::memory_order_release);
    }
    return runtime;
}

#if !defined(__x86_64__)
// Elsewhere the hand-over is a call from C++.
extern "C" [[noreturn]] KINTRAL_STACKTRACE_CAPTURE_DECL void __cxa_throw(void* thrown, std::type_info* type,
                                                                       void (*destroy)(void*)) {
    kintral_capture_before_throw(thrown)(thrown, type, destroy);
    __builtin_unreachable();
}
#endif
