// The exports of the capture library and the per-thread state behind them.
#include <kintral/stacktrace/from_exception.hpp>

#include "capture_backend.hpp"

namespace kintral::stacktrace::impl {

namespace {

// Owns one thread's state and releases it when the thread ends.
class thread_state_owner {
public:
    thread_state_owner() noexcept = default;
    thread_state_owner(const thread_state_owner&) = delete;
    thread_state_owner& operator=(const thread_state_owner&) = delete;
    ~thread_state_owner();

    thread_capture_state state;
};

// Outlives the owner on the same thread, so that a throw from a later
// thread-exit destructor finds no state instead of a released one.
thread_local bool state_destroyed = false;

thread_state_owner::~thread_state_owner() {
    state_destroyed = true;
    destroy_state(state, process_heap());
}

}  // namespace

thread_capture_state* this_thread_state() noexcept {
    if (state_destroyed) return nullptr;
    thread_local thread_state_owner owner;
    return &owner.state;
}

void assert_no_pending_traces() noexcept {}

}  // namespace kintral::stacktrace::impl

namespace impl = kintral::stacktrace::impl;

extern "C" void* kintral_stacktrace_impl_current_exception_stacktrace() noexcept {
    const impl::thread_capture_state* state = impl::this_thread_state();
    if (state == nullptr) return nullptr;
    return const_cast<const void**>(impl::current_trace(*state, impl::exception_being_handled()));
}

extern "C" bool* kintral_stacktrace_impl_ref_capture_stacktraces_at_throw() noexcept {
    // A thread past its state's end gets a flag of its own that nothing reads.
    thread_local bool detached_flag = false;
    impl::thread_capture_state* state = impl::this_thread_state();
    return state != nullptr ? &state->capture_stacktraces_at_throw : &detached_flag;
}
