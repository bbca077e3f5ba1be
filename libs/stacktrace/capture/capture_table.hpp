// The per-thread table of traces recorded at throw, and the steps that keep
// it: plain code over the values a platform supplies (the throw record, the
// exception being handled, a heap, a frame collector), so that it behaves the
// same everywhere and tests can drive it directly.
#pragma once

#include <cstddef>
#include <cstdint>

namespace kintral::stacktrace::impl {

inline constexpr std::size_t trace_buffer_bytes = 4096;
inline constexpr unsigned int hook_skip_request = 4;

inline constexpr std::uint32_t runtime_throw_code = 0xE06D7363;  // the runtime's throws
inline constexpr std::uintptr_t runtime_throw_magic = 0x19930520;

struct trace_entry {
    std::uintptr_t object;  // the thrown object's address, only ever compared
    const void** frames;    // trace buffer, or null
};

struct thread_capture_state {
    bool capture_stacktraces_at_throw = true;
    std::uint32_t entry_count = 0;
    trace_entry* entries = nullptr;  // at least entry_count entries
    // x86 Windows: the object whose throw the __cxa_throw hook has just
    // taken care of, so that the runtime's raise of it is not taken again.
    std::uintptr_t hooked_object = 0;
    // Linux: trace_buffer_bytes that a throw's trace is collected into
    // before its exact copy goes into the object's block; made on first use.
    const void** scratch = nullptr;
    // Linux: the traces of exceptions that have ended, kept until the
    // thread's next recorded throw, so that a trace a caller took stays
    // valid as long as the export promises; the oldest goes first beyond
    // retired_capacity.
    static constexpr unsigned retired_capacity = 32;
    const void** retired[retired_capacity] = {};
    unsigned retired_next = 0;
};

// The exception that the thread is handling in its innermost handler.
struct handled_exception {
    bool present;
    std::uintptr_t object;
};
inline constexpr handled_exception nothing_handled{false, 0};

// The fields of a platform exception record that tell a runtime throw.
struct throw_record {
    std::uint32_t code;
    std::uint32_t parameter_count;
    std::uintptr_t magic;   // ExceptionInformation[0]
    std::uintptr_t object;  // ExceptionInformation[1]
};

// The process heap, as the platform hands it out. Reallocation zeroes what it
// gains and leaves the old block valid and unchanged when it fails.
struct heap {
    void* context;
    void* (*allocate)(void* context, std::size_t bytes, bool zeroed) noexcept;
    void* (*reallocate_zeroed)(void* context, void* block, std::size_t bytes) noexcept;
    void (*release)(void* context, void* block) noexcept;
};

using collect_function = unsigned int (*)(const void** frames, unsigned int capacity,
                                          unsigned int skip) noexcept;

bool is_runtime_throw(const throw_record& record) noexcept;
bool is_rethrow(std::uintptr_t object, handled_exception handled) noexcept;

// Index of the newest entry whose object is the handled one, else entry_count.
std::uint32_t handled_entry_index(const thread_capture_state& state,
                                  handled_exception handled) noexcept;

// Records a fresh throw of `object` (the hook's steps from the heap on).
// A hook that knows the return address into the throwing function passes
// it as `first_frame`: the trace then starts at that frame, wherever the
// platform's walk begins; otherwise it starts hook_skip_request + 1 frames
// below the collector.
void record_throw(thread_capture_state& state, std::uintptr_t object, handled_exception handled,
                  const heap& process_heap, collect_function collect,
                  const void* first_frame = nullptr) noexcept;

// Fills `buffer` with a null-terminated trace; returns the slots written.
// With `first_frame`, the trace starts there when a short walk finds it,
// else as skip_request says.
unsigned int fill_trace_buffer(void* buffer, std::size_t size, unsigned int skip_request,
                               collect_function collect, const void* first_frame = nullptr) noexcept;

// The trace of the handled exception, or null.
const void* const* current_trace(const thread_capture_state& state, handled_exception handled) noexcept;

// Releases the retired traces (their buffers come from `process_heap`).
void release_retired(thread_capture_state& state, const heap& process_heap) noexcept;

// Releases every buffer and the table; the fields keep their values.
void destroy_state(thread_capture_state& state, const heap& process_heap) noexcept;

}  // namespace kintral::stacktrace::impl
