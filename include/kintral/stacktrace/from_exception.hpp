// The stack of the throw point of the exception being handled. Linking the
// capture library records, for every fresh throw on a thread whose capture
// flag is set, the thread's stack at the throw.
#pragma once

#include <kintral/stacktrace/export.hpp>

extern "C" {

// The trace of the exception that the calling thread is handling: return
// addresses, innermost first, ended by a null slot. Null outside a handler
// and when that exception was not recorded. Valid until a later recorded
// throw on this thread reuses or drops its entry, or the thread ends.
KINTRAL_STACKTRACE_CAPTURE_DECL void* kintral_stacktrace_impl_current_exception_stacktrace() noexcept;

// The calling thread's capture flag (true at first); never null.
KINTRAL_STACKTRACE_CAPTURE_DECL bool* kintral_stacktrace_impl_ref_capture_stacktraces_at_throw() noexcept;

}

namespace kintral::stacktrace::impl {

// Kept for callers that check for traces left behind; there is nothing to check.
KINTRAL_STACKTRACE_CAPTURE_DECL void assert_no_pending_traces() noexcept;

}  // namespace kintral::stacktrace::impl
