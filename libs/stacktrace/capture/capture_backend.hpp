// What each platform supplies to the capture library, and the per-thread
// state that the platform's hook and the exports share.
#pragma once

#include "capture/capture_table.hpp"

namespace kintral::stacktrace::impl {

// The calling thread's state, made with its defaults on first use. Null when
// the thread has none and none can be made without failing (no memory), and
// once the thread's state has been destroyed at its exit: capture then gives
// up quietly for that thread.
thread_capture_state* this_thread_state() noexcept;

// What the flag export hands out to a thread without a state: a flag that
// nothing reads.
bool* stateless_capture_flag() noexcept;

// Supplied by the platform backend.
heap process_heap() noexcept;
handled_exception exception_being_handled() noexcept;

// The trace of the exception that the thread is handling, or null.
const void* const* handled_exception_trace(const thread_capture_state& state) noexcept;

}  // namespace kintral::stacktrace::impl
