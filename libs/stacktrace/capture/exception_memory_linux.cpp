// The capture library makes and frees every exception's block on Linux, so
// that each carries its own trace (capture/exception_block.hpp). The C++
// runtime calls both through its PLT, as the program does.
#include <atomic>
#include <cstddef>
#include <cstdlib>

#include <kintral/stacktrace/export.hpp>

#include "capture/exception_block.hpp"
#include "capture/runtime_functions_linux.hpp"

namespace kintral::stacktrace::impl {

namespace {

using allocate_function = void* (*)(std::size_t);
using free_function = void (*)(void*);

// Resolved at load, so that memory exhaustion never meets dlsym; an
// exception made before the load resolves them on demand.
std::atomic<allocate_function> runtime_allocate{next_function<allocate_function>("__cxa_allocate_exception")};
std::atomic<free_function> runtime_free{next_function<free_function>("__cxa_free_exception")};

}  // namespace

}  // namespace kintral::stacktrace::impl

namespace impl = kintral::stacktrace::impl;

extern "C" KINTRAL_STACKTRACE_CAPTURE_DECL void* __cxa_allocate_exception(std::size_t object_bytes) noexcept {
    if (const std::size_t bytes = impl::block_bytes(object_bytes); bytes != 0) {
        if (void* block = std::malloc(bytes)) return impl::start_block(block);
    }
    // Out of memory: the runtime's emergency pool, as a throw of
    // std::bad_alloc needs. Its blocks carry no record, and are freed by it.
    return impl::runtime_function(impl::runtime_allocate, "__cxa_allocate_exception")(object_bytes);
}

extern "C" KINTRAL_STACKTRACE_CAPTURE_DECL void __cxa_free_exception(void* object) noexcept {
    impl::trace_record* record = impl::record_of(object);
    if (record == nullptr) {
        impl::runtime_function(impl::runtime_free, "__cxa_free_exception")(object);
        return;
    }
    impl::retire_trace(record->frames);
    record->tag = 0;  // a later block at this address must make its own
    std::free(record);
}
