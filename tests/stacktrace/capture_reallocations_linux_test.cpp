// A throw's trace is collected into the thread's buffer and copied at its
// size, with no realloc call: this program counts the calls by standing in
// for realloc itself.
#include <gtest/gtest.h>

#include <atomic>
#include <cstddef>

#include <kintral/stacktrace/from_exception.hpp>

extern "C" void* __libc_realloc(void* block, std::size_t bytes);

namespace {
std::atomic<int> realloc_calls{0};
}

extern "C" void* realloc(void* block, std::size_t bytes) {
    realloc_calls.fetch_add(1, std::memory_order_relaxed);
    return __libc_realloc(block, bytes);
}

namespace {

struct failure {};

__attribute__((noinline)) void throw_failure() { throw failure{}; }

void throw_and_catch() {
    try {
        throw_failure();
    } catch (const failure&) {
        ASSERT_NE(kintral_stacktrace_impl_current_exception_stacktrace(), nullptr);
    }
}

TEST(CaptureReallocations, ThrowsReallocateNothing) {
    throw_and_catch();  // the thread's buffer is made here
    const int before = realloc_calls.load();
    for (int i = 0; i < 100; ++i) throw_and_catch();
    try {
        throw_failure();
    } catch (const failure&) {
        throw_and_catch();  // a throw inside a handler too
    }
    EXPECT_EQ(realloc_calls.load(), before);
}

}  // namespace
