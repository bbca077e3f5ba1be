// The exports of the capture library, over the per-thread state that the
// platform's backend keeps.
#include <kintral/stacktrace/from_exception.hpp>

#include "capture/capture_backend.hpp"

namespace kintral::stacktrace::impl {

void assert_no_pending_traces() noexcept {}

}  // namespace kintral::stacktrace::impl

namespace impl = kintral::stacktrace::impl;

extern "C" void* kintral_stacktrace_impl_current_exception_stacktrace() noexcept {
    const impl::thread_capture_state* state = impl::this_thread_state();
    if (state == nullptr) return nullptr;
    return const_cast<const void**>(impl::handled_exception_trace(*state));
}

extern "C" bool* kintral_stacktrace_impl_ref_capture_stacktraces_at_throw() noexcept {
    impl::thread_capture_state* state = impl::this_thread_state();
    return state != nullptr ? &state->capture_stacktraces_at_throw : impl::stateless_capture_flag();
}
