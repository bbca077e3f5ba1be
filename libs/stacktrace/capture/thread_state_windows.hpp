// The lifetime of the per-thread states on Windows, driven by the library's
// load and unload and by its thread notifications.
#pragma once

namespace kintral::stacktrace::impl {

// Takes the TLS slot at load; false when none is left (nothing is recorded then).
bool open_thread_states() noexcept;
// Releases the calling (unloading) thread's state and the slot.
void close_thread_states() noexcept;

void make_this_thread_state() noexcept;
void release_this_thread_state() noexcept;

}  // namespace kintral::stacktrace::impl
