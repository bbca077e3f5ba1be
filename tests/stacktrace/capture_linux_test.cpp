// An exception that is no C++ throw of ours: a foreign one raised straight
// through the unwinder under another language's exception class.
#include <gtest/gtest.h>

#include <unwind.h>

#include <thread>
#include <vector>

#include <kintral/stacktrace/from_exception.hpp>

#include "trace_view.hpp"

namespace {

using kintral::test::copy_of;
using kintral::test::current_trace;

constexpr std::uint64_t foreign_class = 0x4B494E5452414C00;  // "KINTRAL\0"

void forget_foreign(_Unwind_Reason_Code, _Unwind_Exception*) {}

__attribute__((noinline)) void raise_foreign(_Unwind_Exception* exception) {
    _Unwind_RaiseException(exception);
    ADD_FAILURE() << "no handler took the foreign exception";
}

struct marker {};

TEST(CaptureLinux, ForeignExceptionLeavesTheTableAlone) {
    // The runtime cannot catch a foreign exception inside a handler of its
    // own, so the table's entry is looked at again through address reuse.
    const void* first_object = nullptr;
    const void* const* first_trace = nullptr;
    std::vector<const void*> first_frames;
    try {
        throw marker{};
    } catch (const marker& e) {
        first_object = &e;
        first_trace = current_trace();
        first_frames = copy_of(first_trace);
    }
    ASSERT_NE(first_trace, nullptr);

    _Unwind_Exception foreign{};
    foreign.exception_class = foreign_class;
    foreign.exception_cleanup = forget_foreign;
    bool caught = false;
    try {
        raise_foreign(&foreign);
    } catch (...) {
        caught = true;
        EXPECT_EQ(current_trace(), nullptr);  // handling something that is not ours
    }
    EXPECT_TRUE(caught);

    bool& capture = *kintral_stacktrace_impl_ref_capture_stacktraces_at_throw();
    capture = false;
    try {
        throw marker{};
    } catch (const marker& e) {
        capture = true;
        if (&e != first_object) GTEST_SKIP() << "the runtime did not reuse the first object's memory";
        EXPECT_EQ(current_trace(), first_trace);
        EXPECT_EQ(copy_of(current_trace()), first_frames);
    }
    capture = true;
}

// Throws from its destructor at thread exit, after the thread's capture
// state (made later, so ended earlier: glibc runs thread-exit destructors in
// reverse order of construction, across modules) is gone.
struct throws_at_thread_exit {
    bool* caught;
    bool* trace_was_null;
    ~throws_at_thread_exit() {
        try {
            throw marker{};
        } catch (const marker&) {
            *caught = true;
            *trace_was_null = current_trace() == nullptr;
        }
    }
};

TEST(CaptureLinux, ThrowAfterTheThreadsStateEndedIsPassedOver) {
    bool caught = false;
    bool trace_was_null = false;
    std::thread thread([&] {
        thread_local throws_at_thread_exit late{&caught, &trace_was_null};
        (void)late;  // constructed before the capture state
        try {
            throw marker{};
        } catch (const marker&) {
            EXPECT_NE(current_trace(), nullptr);
        }
    });
    thread.join();
    EXPECT_TRUE(caught);
    EXPECT_TRUE(trace_was_null);  // and nothing touched the released state
}

}  // namespace
