// The throw hook on Linux: this library defines __cxa_throw, so that every
// throw of the program (linked with it at start-up) comes here first; it
// records the trace into the thrown object's block, then hands over to the
// runtime's own __cxa_throw.
#include <atomic>
#include <cstddef>
#include <cstdlib>
#include <cstring>

#include <kintral/stacktrace/export.hpp>
#include <kintral/stacktrace/this_thread_frames.hpp>

#include "capture/capture_backend.hpp"
#include "capture/exception_block.hpp"
#include "capture/itanium_abi.hpp"
#include "capture/runtime_functions_linux.hpp"

namespace kintral::stacktrace::impl {

using cxa_throw_function = void (*)(void*, std::type_info*, void (*)(void*));

namespace {

// Resolved at load; a throw from code that runs before us resolves it then.
std::atomic<cxa_throw_function> runtime_throw{next_function<cxa_throw_function>("__cxa_throw")};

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

namespace kintral::stacktrace::impl {

namespace {

// The trace of a fresh throw, into the object's own record: collected into
// the thread's scratch buffer, then copied at its size (small blocks come
// from the allocator's per-thread cache). Out of line, so that a trace
// starts a fixed number of calls below the throw (collect,
// fill_trace_buffer, this function, kintral_capture_before_throw,
// __cxa_throw: the skip of 5).
__attribute__((noinline)) void record_in_object(thread_capture_state& state, trace_record& record) noexcept {
    const heap thread_heap = process_heap();  // what destroy_state releases with
    release_retired(state, thread_heap);     // a later recorded throw: the traces taken before may go
    if (state.scratch == nullptr) {
        state.scratch = static_cast<const void**>(thread_heap.allocate(thread_heap.context, trace_buffer_bytes, false));
        if (state.scratch == nullptr) return;
    }
    const unsigned int slots = fill_trace_buffer(state.scratch, trace_buffer_bytes, hook_skip_request,
                                                 detail::this_thread_frames::collect);
    auto* frames = static_cast<const void**>(thread_heap.allocate(thread_heap.context, slots * sizeof(void*), false));
    if (frames == nullptr) return;
    std::memcpy(frames, state.scratch, slots * sizeof(void*));
    record.frames = frames;
}

}  // namespace

void retire_trace(const void** frames) noexcept {
    if (frames == nullptr) return;
    const heap thread_heap = process_heap();
    thread_capture_state* state = this_thread_state();
    if (state == nullptr) {  // the thread's state has ended: nothing can ask any more
        thread_heap.release(thread_heap.context, static_cast<void*>(frames));
        return;
    }
    const void**& slot = state->retired[state->retired_next];
    thread_heap.release(thread_heap.context, static_cast<void*>(slot));
    slot = frames;
    state->retired_next = (state->retired_next + 1) % thread_capture_state::retired_capacity;
}

const void* const* handled_exception_trace(const thread_capture_state&) noexcept {
    const handled_exception handled = exception_being_handled();
    if (!handled.present) return nullptr;
    const trace_record* record = record_of(reinterpret_cast<void*>(handled.object));
    return record != nullptr ? record->frames : nullptr;
}

}  // namespace kintral::stacktrace::impl

// Called by __cxa_throw (throw_hook_linux.S) before it jumps to the
// runtime's own; returns that one. An object thrown a second time (only
// ever by hand) keeps the trace of its first throw.
extern "C" __attribute__((visibility("hidden"), noinline)) kintral::stacktrace::impl::cxa_throw_function
kintral_capture_before_throw(void* thrown) noexcept {
    namespace impl = kintral::stacktrace::impl;
    if (impl::thread_capture_state* state = impl::this_thread_state();
        state != nullptr && state->capture_stacktraces_at_throw && thrown != nullptr) {
        if (impl::trace_record* record = impl::record_of(thrown); record != nullptr && record->frames == nullptr) {
            impl::record_in_object(*state, *record);
        }
    }
    return impl::runtime_function(impl::runtime_throw, "__cxa_throw");
}

#if !defined(__x86_64__)
// Elsewhere the hand-over is a call from C++.
extern "C" [[noreturn]] KINTRAL_STACKTRACE_CAPTURE_DECL void __cxa_throw(void* thrown, std::type_info* type,
                                                                       void (*destroy)(void*)) {
    kintral_capture_before_throw(thrown)(thrown, type, destroy);
    __builtin_unreachable();
}
#endif
