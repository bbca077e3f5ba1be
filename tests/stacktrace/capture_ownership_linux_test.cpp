// A trace belongs to its exception object: it is never another exception's,
// even where the allocator hands the new object the old one's memory, and a
// throw inside a destructor that runs during unwinding takes nothing from
// the exception being unwound.
#include <gtest/gtest.h>

#include <exception>
#include <future>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <kintral/stacktrace/from_exception.hpp>

#include "frame_names.hpp"
#include "trace_view.hpp"

extern "C" void kintral_test_plugin_throw();  // a plugin with a static C++ runtime of its own

namespace {

using kintral::test::copy_of;
using kintral::test::current_trace;

struct payload {
    long value[4];
};

[[noreturn]] __attribute__((noinline)) void throw_payload(long value) { throw payload{{value, 0, 0, 0}}; }

// A recorded throw of a payload, caught and ended: its object's memory is
// free again, where the next payload's allocation usually lands.
const void* recorded_and_ended() {
    const void* object = nullptr;
    try {
        throw_payload(1);
    } catch (const payload& e) {
        object = &e;
        EXPECT_NE(current_trace(), nullptr);
    }
    return object;
}

// Capture switched off for the scope, restored after.
class capture_off {
public:
    capture_off() : flag_(*kintral_stacktrace_impl_ref_capture_stacktraces_at_throw()) { flag_ = false; }
    ~capture_off() { flag_ = true; }
    capture_off(const capture_off&) = delete;
    capture_off& operator=(const capture_off&) = delete;

private:
    bool& flag_;
};

// Each way of coming to handle a payload that no recorded throw made.
enum class unrecorded { capture_off, rethrown_from_make_exception_ptr, through_a_future };

void handle_unrecorded(unrecorded how) {
    switch (how) {
        case unrecorded::capture_off: {
            const capture_off off;
            throw_payload(2);
        }
        case unrecorded::rethrown_from_make_exception_ptr:
            std::rethrow_exception(std::make_exception_ptr(payload{{3, 0, 0, 0}}));
        case unrecorded::through_a_future: {
            std::promise<int> promise;
            std::future<int> future = promise.get_future();
            promise.set_exception(std::make_exception_ptr(payload{{4, 0, 0, 0}}));
            (void)future.get();
        }
    }
}

TEST(CaptureOwnership, AnUnrecordedExceptionHasNoTraceEvenAtAnOldOnesAddress) {
    for (const unrecorded how : {unrecorded::capture_off, unrecorded::rethrown_from_make_exception_ptr,
                                 unrecorded::through_a_future}) {
        SCOPED_TRACE(static_cast<int>(how));
        const void* old_object = recorded_and_ended();
        bool caught = false;
        try {
            handle_unrecorded(how);
        } catch (const payload& e) {
            caught = true;
            EXPECT_EQ(current_trace(), nullptr) << (&e == old_object ? "at the old object's address" : "");
        }
        EXPECT_TRUE(caught);
    }
}

TEST(CaptureOwnership, APluginsOwnRuntimeExceptionHasNoTrace) {
    const void* old_object = nullptr;
    try {
        throw std::runtime_error("recorded");  // the plugin's object is of this size
    } catch (const std::runtime_error& e) {
        old_object = &e;
    }
    bool caught = false;
    try {
        kintral_test_plugin_throw();
    } catch (const std::exception& e) {
        caught = true;
        EXPECT_STREQ(e.what(), "from the plugin");
        EXPECT_EQ(current_trace(), nullptr) << (&e == old_object ? "at the old object's address" : "");
    }
    EXPECT_TRUE(caught);
}

struct transaction {
    ~transaction() {
        try {
            (void)std::stoi("x");  // throws std::invalid_argument, caught right here
        } catch (const std::invalid_argument&) {
            inner_traced = current_trace() != nullptr;
        }
    }
    bool& inner_traced;
};

extern "C" KINTRAL_TEST_EXPORT __attribute__((noinline)) void kintral_test_throw_through_transaction(
    bool& inner_traced) {
    transaction guard{inner_traced};
    throw payload{{5, 0, 0, 0}};
}

TEST(CaptureOwnership, AThrowCaughtInsideADestructorLeavesTheOuterTrace) {
    bool inner_traced = false;
    try {
        kintral_test_throw_through_transaction(inner_traced);
    } catch (const payload&) {
        const std::vector<const void*> frames = copy_of(current_trace());
        ASSERT_FALSE(frames.empty());
        EXPECT_TRUE(kintral::test::frame_in(frames[0], "kintral_test_throw_through_transaction",
                                            reinterpret_cast<const void*>(&kintral_test_throw_through_transaction)))
            << kintral::test::describe_frame(frames[0]);
    }
    EXPECT_TRUE(inner_traced);
}

TEST(CaptureOwnership, TheTraceGoesWithTheExceptionToAnotherThread) {
    std::exception_ptr thrown;
    std::vector<const void*> at_throw;
    std::thread thrower([&] {
        try {
            throw_payload(6);
        } catch (const payload&) {
            at_throw = copy_of(current_trace());
            thrown = std::current_exception();
        }
    });
    thrower.join();
    ASSERT_FALSE(at_throw.empty());
    try {
        std::rethrow_exception(thrown);
    } catch (const payload&) {
        EXPECT_EQ(copy_of(current_trace()), at_throw);
    }
}

}  // namespace
