// What each platform supplies to the capture library, and the per-thread
// state that the platform's hook and the exports share.
#pragma once

#include "capture_table.hpp"

namespace kintral::stacktrace::impl {

// The calling thread's state, created with its defaults on first use; null
// once the thread's state has been destroyed at its exit.
thread_capture_state* this_thread_state() noexcept;

// Supplied by the platform backend.
heap process_heap() noexcept;
handled_exception exception_being_handled() noexcept;

}  // namespace kintral::stacktrace::impl
