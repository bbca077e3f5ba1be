#include <gtest/gtest.h>

#if !defined(_WIN32)
#include <dlfcn.h>
#endif

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <new>
#include <string>

#include <kintral/stacktrace/this_thread_frames.hpp>

#include "frame_names.hpp"

namespace {

using kintral::stacktrace::detail::dump;
using kintral::stacktrace::detail::this_thread_frames;

// Allocations made on this thread while `counting` is set.
thread_local bool counting = false;
std::atomic<long> counted_allocations{0};

void note_allocation() {
    if (counting) ++counted_allocations;
}

const void* const sentinel = reinterpret_cast<const void*>(0x5EE5);

}  // namespace

// The replacements below pair malloc with free; GCC cannot see that they
// replace the global pair and warns when it inlines them.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

void* operator new(std::size_t bytes) {
    note_allocation();
    if (void* block = std::malloc(bytes == 0 ? 1 : bytes)) return block;
    throw std::bad_alloc();
}
void operator delete(void* block) noexcept { std::free(block); }
void operator delete(void* block, std::size_t) noexcept { std::free(block); }

#if defined(__GLIBC__) && !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)
// The unwinder runs below operator new: count the C heap too.
extern "C" void* __libc_malloc(std::size_t);
extern "C" void* __libc_calloc(std::size_t, std::size_t);
extern "C" void* __libc_realloc(void*, std::size_t);
extern "C" void* malloc(std::size_t bytes) {
    note_allocation();
    return __libc_malloc(bytes);
}
extern "C" void* calloc(std::size_t count, std::size_t bytes) {
    note_allocation();
    return __libc_calloc(count, bytes);
}
extern "C" void* realloc(void* block, std::size_t bytes) {
    note_allocation();
    return __libc_realloc(block, bytes);
}
#endif

extern "C" KINTRAL_TEST_EXPORT __attribute__((noinline)) unsigned int kintral_test_collect_here(
    const void** frames, unsigned int capacity, unsigned int skip) {
    const unsigned int count = this_thread_frames::collect(frames, capacity, skip);
    asm volatile("" ::: "memory");  // keep the call from becoming a jump
    return count;
}

namespace {

TEST(Collect, CapacityZeroWritesNothing) {
    const void* frames[4] = {sentinel, sentinel, sentinel, sentinel};
    EXPECT_EQ(this_thread_frames::collect(frames, 0, 0), 0u);
    for (const void* frame : frames) EXPECT_EQ(frame, sentinel);
}

TEST(Collect, NeverWritesPastItsCount) {
    for (const unsigned int capacity : {1u, 2u, 3u, 5u, 16u}) {
        const void* frames[32];
        for (const void*& frame : frames) frame = sentinel;
        const unsigned int count = this_thread_frames::collect(frames, capacity, 0);
        EXPECT_GE(count, 1u);
        EXPECT_LE(count, capacity);
        for (unsigned int i = count; i < 32; ++i) EXPECT_EQ(frames[i], sentinel) << capacity << " " << i;
    }
}

TEST(Collect, SkipBeyondTheStackYieldsNothing) {
    const void* frames[8];
    EXPECT_EQ(this_thread_frames::collect(frames, 8, 100000), 0u);
}

TEST(Collect, OneMoreSkipDropsTheFirstFrame) {
    const void* frames[2][64];
    unsigned int counts[2];
    volatile unsigned int rounds = 2;  // a loop the compiler cannot unroll: one call site
    for (unsigned int skip = 0; skip < rounds; ++skip) {
        counts[skip] = kintral_test_collect_here(frames[skip], 64, skip + 1);
    }
    ASSERT_GE(counts[0], 3u);
    EXPECT_EQ(counts[1] + 1, counts[0]);
    for (unsigned int i = 0; i + 1 < counts[0]; ++i) EXPECT_EQ(frames[1][i], frames[0][i + 1]) << i;
}

// Which frame comes first follows the platform routine: collect's own on
// Linux and on Windows; under Wine on x86, whose RtlCaptureStackBackTrace
// leaves out the frame of its own caller, collect's caller.
TEST(Collect, FirstFrameIsWhereThePlatformRoutineStarts) {
    const void* frames[8];
    ASSERT_GE(kintral_test_collect_here(frames, 8, 0), 2u);
    const void* caller = reinterpret_cast<const void*>(&kintral_test_collect_here);
    const void* collect = reinterpret_cast<const void*>(&this_thread_frames::collect);
    const char* collect_name = "_ZN7kintral10stacktrace6detail18this_thread_frames7collectEPPKvjj";
    if (kintral::test::routine_omits_callers_frame()) {
        EXPECT_TRUE(kintral::test::frame_in(frames[0], "kintral_test_collect_here", caller))
            << kintral::test::describe_frame(frames[0]);
    } else {
        EXPECT_TRUE(kintral::test::frame_in(frames[0], collect_name, collect))
            << kintral::test::describe_frame(frames[0]);
        EXPECT_TRUE(kintral::test::frame_in(frames[1], "kintral_test_collect_here", caller))
            << kintral::test::describe_frame(frames[1]);
    }
}

TEST(Collect, AllocatesNothing) {
    const void* frames[128];
    this_thread_frames::collect(frames, 128, 0);  // the unwinder's first-use work, if any
    const long before = counted_allocations;
    counting = true;
    for (int i = 0; i < 100; ++i) this_thread_frames::collect(frames, 128, static_cast<unsigned>(i % 3));
    counting = false;
    EXPECT_EQ(counted_allocations - before, 0);

    // The counter itself works.
    static int* volatile probe = nullptr;
    counting = true;
    probe = new int(1);
    counting = false;
    delete probe;
    EXPECT_GE(counted_allocations - before, 1);
}

#if !defined(_WIN32)
TEST(Collect, AFirstWalkAllocatesNothingEither) {
    // Loading and unloading a library makes the next walk learn every rule
    // anew, the fast walker's cold path.
    void* library = dlopen("libanl.so.1", RTLD_NOW | RTLD_LOCAL);
    if (library == nullptr) GTEST_SKIP() << "no library to load: " << dlerror();
    dlclose(library);
    const void* frames[128];
    const long before = counted_allocations;
    counting = true;
    const unsigned int written = this_thread_frames::collect(frames, 128, 0);
    counting = false;
    EXPECT_GT(written, 3u);
    EXPECT_EQ(counted_allocations - before, 0);
}
#endif

TEST(Dump, WritesNothing) {
    const std::string path = "kintral-dump-test-" + std::to_string(std::rand());
    const void* frames[4];
    const unsigned int count = this_thread_frames::collect(frames, 4, 0);
    EXPECT_EQ(dump(path.c_str(), frames, count), 0u);
    EXPECT_EQ(dump(static_cast<const char*>(nullptr), nullptr, 0), 0u);
    EXPECT_EQ(dump(static_cast<void*>(nullptr), frames, count), 0u);
    EXPECT_EQ(dump(reinterpret_cast<void*>(1), nullptr, 7), 0u);
    std::FILE* file = std::fopen(path.c_str(), "r");
    EXPECT_EQ(file, nullptr);
    if (file != nullptr) std::fclose(file);
}

}  // namespace
