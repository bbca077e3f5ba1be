// Capture at throw through the real hook: throws of this program, caught by
// its own handlers, asking for their traces.
#include <gtest/gtest.h>

#include <cstring>
#include <stdexcept>
#include <thread>
#include <vector>

#include <kintral/stacktrace/from_exception.hpp>

#include "trace_view.hpp"

#include "frame_names.hpp"

namespace {

using kintral::test::copy_of;
using kintral::test::current_trace;

struct test_error {
    int id;
};

// Capture switched on or off for the scope, restored after.
class capture_switch {
public:
    // Binds to the flag of the constructing thread, as the test with a second thread shows, so the
    // destructor writes that same flag wherever it runs. The returned pointer is dereferenced
    // unchecked.
    explicit capture_switch(bool on) : flag_(*kintral_stacktrace_impl_ref_capture_stacktraces_at_throw()) {
        // Read before the overwrite. Restoring the old value instead of plain true lets scopes
        // nest: an inner switch ending inside an outer capture_switch(false) leaves capture off.
        saved_ = flag_;
        flag_ = on;
    }
    ~capture_switch() { flag_ = saved_; }
    // A copy would restore the flag a second time, at the end of its own scope.
    capture_switch(const capture_switch&) = delete;
    capture_switch& operator=(const capture_switch&) = delete;

private:
    bool& flag_;
    bool saved_;
};

}  // namespace

// Not inlined, so the throw has a frame of its own, and with C linkage, so the plain name passed
// to frame_in is the symbol's name.
extern "C" KINTRAL_TEST_EXPORT __attribute__((noinline)) void kintral_test_throw(int id) {
    throw test_error{id};
}

// A depth of n gives n + 1 frames of this function before the throw: 3 calls 2, 1 and 0, four
// frames in all. For such depths the thrown id is 0, since only the innermost call throws.
extern "C" KINTRAL_TEST_EXPORT __attribute__((noinline)) void kintral_test_recurse_then_throw(int depth) {
    if (depth > 0) {
        kintral_test_recurse_then_throw(depth - 1);
        asm volatile("" ::: "memory");  // a real call level each time, not a loop
        return;
    }
    throw test_error{depth};
}

namespace {

TEST(Capture, FlagIsOnAndStable) {
    bool* flag = kintral_stacktrace_impl_ref_capture_stacktraces_at_throw();
    ASSERT_NE(flag, nullptr);
    EXPECT_TRUE(*flag);
    // The address must not change between calls on a thread, because capture_switch keeps a
    // reference to it for its whole scope.
    EXPECT_EQ(flag, kintral_stacktrace_impl_ref_capture_stacktraces_at_throw());
    kintral::stacktrace::impl::assert_no_pending_traces();  // nothing to see, nothing changes
    EXPECT_TRUE(*flag);
}

TEST(Capture, NoTraceOutsideAHandler) {
    try {
        kintral_test_throw(1);
    } catch (const test_error&) {
        EXPECT_NE(current_trace(), nullptr);
    }
    EXPECT_EQ(current_trace(), nullptr);
}

TEST(Capture, TraceStartsInTheThrowingFunction) {
    try {
        kintral_test_throw(1);
    } catch (const test_error&) {
        const std::vector<const void*> frames = copy_of(current_trace());
        ASSERT_FALSE(frames.empty());
#if defined(_WIN32) && !defined(__i386__)
        // x86-64 Windows traces begin inside exception dispatch; the thrower is further down.
        bool found = false;
        for (const void* frame : frames) {
            found = found || kintral::test::frame_in(frame, "kintral_test_throw",
                                                     reinterpret_cast<const void*>(&kintral_test_throw));
        }
        EXPECT_TRUE(found);
#else
        // Here the trace must begin with the thrower itself, so a frame of the capture code left
        // at the front would fail the check.
        const std::size_t thrower = 0;
        std::string first_frames;
        // At most four frames, fewer if the trace is shorter, described only for the failure
        // message.
        for (std::size_t i = 0; i < frames.size() && i < 4; ++i) {
            first_frames += "\n  " + kintral::test::describe_frame(frames[i]);
        }
        EXPECT_TRUE(kintral::test::frame_in(frames[thrower], "kintral_test_throw",
                                            reinterpret_cast<const void*>(&kintral_test_throw)))
            << first_frames;
#endif
    }
}

// As the export promises: valid until a later recorded throw on the thread.
TEST(Capture, ATraceTakenInAHandlerStaysValidAfterIt) {
    // Declared outside the try blocks so that the pointers can be read again after both handlers
    // have ended and their exceptions are gone.
    const void* const* outer = nullptr;
    const void* const* inner = nullptr;
    std::vector<const void*> outer_frames;
    std::vector<const void*> inner_frames;
    try {
        kintral_test_throw(1);
    } catch (const test_error&) {
        outer = current_trace();
        outer_frames = copy_of(outer);
        try {
            kintral_test_recurse_then_throw(2);
        } catch (const test_error&) {
            inner = current_trace();
            inner_frames = copy_of(inner);
        }
    }
    ASSERT_FALSE(outer_frames.empty());
    ASSERT_FALSE(inner_frames.empty());
    std::vector<std::vector<char>> churn;  // memory the ended exceptions' blocks could go to
    // Blocks of 16, 24 and so on up to 520 bytes, all held until the test ends. If a trace lay in
    // memory already freed, one of them could take it over and its 'x' bytes would break the
    // comparisons below.
    for (std::size_t i = 0; i < 64; ++i) churn.emplace_back(16 + i * 8, 'x');
    EXPECT_EQ(copy_of(outer), outer_frames);
    EXPECT_EQ(copy_of(inner), inner_frames);
}

TEST(Capture, NestedThrowsKeepTheirOwnTraces) {
    try {
        kintral_test_throw(1);
    } catch (const test_error&) {
        const void* const* outer = current_trace();
        const std::vector<const void*> outer_frames = copy_of(outer);
        ASSERT_NE(outer, nullptr);
        try {
            kintral_test_recurse_then_throw(3);
        } catch (const test_error&) {
            const void* const* inner = current_trace();
            ASSERT_NE(inner, nullptr);
            EXPECT_NE(inner, outer);
            // The recursion alone supplies four frames, for depths 3, 2, 1 and 0, so the bound
            // holds whatever the callers add.
            EXPECT_GT(copy_of(inner).size(), 3u);
        }
        // Back in the outer handler: its trace, unchanged.
        EXPECT_EQ(current_trace(), outer);
        EXPECT_EQ(copy_of(current_trace()), outer_frames);
    }
}

TEST(Capture, RethrowKeepsTheFirstTrace) {
    const void* const* first = nullptr;
    std::vector<const void*> first_frames;
    try {
        try {
            kintral_test_throw(1);
        } catch (const test_error&) {
            first = current_trace();
            first_frames = copy_of(first);
            // A bare throw passes on the same exception object. Throwing a copy would be a new
            // throw with a trace of its own.
            throw;
        }
    } catch (const test_error&) {
        EXPECT_EQ(current_trace(), first);
        EXPECT_EQ(copy_of(current_trace()), first_frames);
    }
    // Two null traces would also have compared equal in the handler above, so this makes sure
    // there was a trace to keep.
    ASSERT_NE(first, nullptr);
}

#if defined(_WIN32)
constexpr bool windows_table = true;
#else
constexpr bool windows_table = false;
#endif

TEST(Capture, SwitchedOffThreadRecordsNothing) {
    // Windows: an earlier entry stays in the table, and lookups compare
    // addresses only. Linux: a trace lives in its own object's block.
    const void* first_object = nullptr;
    const void* const* first_trace = nullptr;
    std::vector<const void*> first_frames;
    try {
        kintral_test_throw(1);
    } catch (const test_error& e) {
        // Kept only to compare addresses. The object is destroyed when this handler ends and must
        // not be read through it.
        first_object = &e;
        first_trace = current_trace();
        first_frames = copy_of(first_trace);
    }
    // Placed after the first throw, which has to be recorded, and in force to the end of the test,
    // so the other thread below runs while this one is still off.
    const capture_switch off(false);
    try {
        kintral_test_throw(2);
    } catch (const test_error& e) {
        if (&e == first_object && windows_table) {
            // The runtime reused the first object's memory: the old entry answers, unchanged.
            EXPECT_EQ(current_trace(), first_trace);
            EXPECT_EQ(copy_of(current_trace()), first_frames);
        } else {
            EXPECT_EQ(current_trace(), nullptr);
        }
    }
    // Other threads keep theirs.
    bool other_thread_traced = false;
    std::thread other([&] {
        try {
            kintral_test_throw(3);
        } catch (const test_error&) {
            other_thread_traced = current_trace() != nullptr;
        }
    });
    // Joined before the result is read, since the thread writes it through a reference without
    // other synchronization.
    other.join();
    EXPECT_TRUE(other_thread_traced);
}

TEST(Capture, ThreadsEndWithEntriesLeft) {
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([] {
            try {
                kintral_test_throw(1);
            } catch (const test_error&) {
                // The second throw happens while the first exception is still being handled, so
                // each thread has had two live at once before it ends.
                try {
                    kintral_test_throw(2);
                } catch (const test_error&) {
                    EXPECT_NE(current_trace(), nullptr);
                }
            }
        });
    }
    for (std::thread& thread : threads) thread.join();  // their states go with them
}

TEST(Capture, DeepStackFillsTheBufferExactly) {
    // With 8-byte pointers this is 4096 / 8 - 1 = 511 frames, with 4-byte pointers 1023.
    constexpr std::size_t max_frames = 4096 / sizeof(void*) - 1;
    try {
        // With 511 frames the depth is 561, which makes 562 calls, so the limit is reached inside
        // the recursion and the count doesn't depend on what called the test.
        kintral_test_recurse_then_throw(static_cast<int>(max_frames) + 50);
    } catch (const test_error&) {
        EXPECT_EQ(copy_of(current_trace()).size(), max_frames);
    }
}

TEST(Capture, StandardLibraryThrowsAreRecordedToo) {
    try {
        // Any index is out of range for an empty vector, so at() throws from the library's code
        // and not from this program's own throw helpers.
        std::vector<int> empty;
        (void)empty.at(3);
    } catch (const std::out_of_range&) {
        EXPECT_NE(current_trace(), nullptr);
    }
}

}  // namespace
