#include "capture/capture_table.hpp"

namespace kintral::stacktrace::impl {

namespace {

// Frees the buffers of entries [first, last) and forgets them.
void release_buffers(thread_capture_state& state, std::uint32_t first, std::uint32_t last,
                     const heap& process_heap) noexcept {
    for (std::uint32_t k = first; k < last; ++k) {
        process_heap.release(process_heap.context, state.entries[k].frames);
        state.entries[k].frames = nullptr;
    }
}

}  // namespace

bool is_runtime_throw(const throw_record& record) noexcept {
    if (record.code != runtime_throw_code) return false;
    if (record.parameter_count != 3 && record.parameter_count != 4) return false;
    return record.magic == runtime_throw_magic;
}

bool is_rethrow(std::uintptr_t object, handled_exception handled) noexcept {
    if (object == 0) return true;
    if (!handled.present) return false;
    return object == handled.object;
}

std::uint32_t handled_entry_index(const thread_capture_state& state,
                                  handled_exception handled) noexcept {
    if (handled.present) {
        for (std::uint32_t i = state.entry_count; i > 0; --i) {
            if (state.entries[i - 1].object == handled.object) return i - 1;
        }
    }
    return state.entry_count;
}

// Kept out of line, like fill_trace_buffer: a throw's trace starts a fixed
// number of calls below the throw.
__attribute__((noinline)) void record_throw(thread_capture_state& state, std::uintptr_t object,
                                            handled_exception handled, const heap& process_heap,
                                            collect_function collect, const void* first_frame) noexcept {
    const std::uint32_t i = handled_entry_index(state, handled);
    const std::uint32_t slot = i < state.entry_count ? i + 1 : 0;
    const std::uint32_t count = slot + 1;

    if (count < state.entry_count) release_buffers(state, count, state.entry_count, process_heap);

    const std::size_t table_bytes = count * sizeof(trace_entry);
    void* table = state.entries != nullptr
                      ? process_heap.reallocate_zeroed(process_heap.context, state.entries, table_bytes)
                      : process_heap.allocate(process_heap.context, table_bytes, true);
    if (table == nullptr) {
        if (count > state.entry_count) return;  // growth failed: the table is as it was
        // Shrinking failed: the block keeps its length, but the slot's entry
        // leaves the table, and with it its buffer.
        state.entry_count = count - 1;
        release_buffers(state, count - 1, count, process_heap);
        return;
    }
    state.entries = static_cast<trace_entry*>(table);
    state.entry_count = count;
    trace_entry& entry = state.entries[slot];
    entry.object = object;
    if (entry.frames == nullptr) {
        entry.frames = static_cast<const void**>(
            process_heap.allocate(process_heap.context, trace_buffer_bytes, false));
        if (entry.frames == nullptr) return;
    }
    fill_trace_buffer(entry.frames, trace_buffer_bytes, hook_skip_request, collect, first_frame);
}

// The skip that makes a walk from fill_trace_buffer start at `frame`,
// judged by a short walk from here, one call deeper (so its entries from
// fill_trace_buffer's caller on stand where that walk's do); 0 when `frame`
// is not among them. Where the platform's walk starts may differ (Wine's x86
// walk starts a frame later than Windows's): the frame itself says.
__attribute__((noinline)) unsigned int frames_before(const void* frame, collect_function collect) noexcept {
    constexpr unsigned int probe_depth = 16;
    const void* probe[probe_depth];
    const unsigned int probed = collect(probe, probe_depth, 1);
    for (unsigned int k = 2; k < probed; ++k) {  // 0 and 1 lie in here and in fill_trace_buffer
        if (probe[k] == frame) return k;
    }
    return 0;
}

__attribute__((noinline)) unsigned int fill_trace_buffer(void* buffer, std::size_t size,
                                                         unsigned int skip_request,
                                                         collect_function collect,
                                                         const void* first_frame) noexcept {
    if (size < sizeof(void*)) return 0;
    const auto slots = static_cast<unsigned int>(size / sizeof(void*));
    auto** frames = static_cast<const void**>(buffer);
    unsigned int skip = skip_request + 1;
    if (first_frame != nullptr) {
        if (const unsigned int found = frames_before(first_frame, collect); found != 0) skip = found;
    }
    const unsigned int written = collect(frames, slots - 1, skip);
    frames[written] = nullptr;
    return written + 1;
}

const void* const* current_trace(const thread_capture_state& state, handled_exception handled) noexcept {
    const std::uint32_t i = handled_entry_index(state, handled);
    return i < state.entry_count ? state.entries[i].frames : nullptr;
}

void release_retired(thread_capture_state& state, const heap& process_heap) noexcept {
    for (const void**& trace : state.retired) {
        process_heap.release(process_heap.context, static_cast<void*>(trace));
        trace = nullptr;
    }
    state.retired_next = 0;
}

void destroy_state(thread_capture_state& state, const heap& process_heap) noexcept {
    process_heap.release(process_heap.context, state.scratch);
    release_retired(state, process_heap);
    if (state.entries == nullptr) return;
    for (std::uint32_t k = 0; k < state.entry_count; ++k) {
        process_heap.release(process_heap.context, state.entries[k].frames);
    }
    process_heap.release(process_heap.context, state.entries);
}

}  // namespace kintral::stacktrace::impl
