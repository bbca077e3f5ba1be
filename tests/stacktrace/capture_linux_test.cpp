// An exception that is no C++ throw of ours: a foreign one raised straight
// through the unwinder under another language's exception class.
#include <gtest/gtest.h>

#include <pthread.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#include <unwind.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <new>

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

TEST(CaptureLinux, ForeignExceptionHasNoTrace) {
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
}

// Throws from its destructor at thread exit.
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

// A thread's state is released by a pthread key made when the library was
// loaded, after every thread_local destructor of the thread has run: a throw
// from one of those is still recorded.
TEST(CaptureLinux, ThrowFromAThreadLocalDestructorIsRecorded) {
    bool caught = false;
    bool trace_was_null = true;
    std::thread thread([&] {
        thread_local throws_at_thread_exit late{&caught, &trace_was_null};
        (void)late;
        try {
            throw marker{};
        } catch (const marker&) {
            EXPECT_NE(current_trace(), nullptr);
        }
    });
    thread.join();
    EXPECT_TRUE(caught);
    EXPECT_FALSE(trace_was_null);
}

// A key made after the library's has its destructor run after the state's
// release: a throw from there is passed over, and nothing touches the
// released state (the sanitizers would tell).
TEST(CaptureLinux, ThrowAfterTheThreadsStateEndedIsPassedOver) {
    static bool caught = false;
    static bool trace_was_null = false;
    pthread_key_t late_key;
    ASSERT_EQ(pthread_key_create(&late_key,
                                 [](void*) {
                                     throws_at_thread_exit late{&caught, &trace_was_null};
                                     (void)late;
                                 }),
              0);
    std::thread thread([&] {
        pthread_setspecific(late_key, &late_key);
        try {
            throw marker{};
        } catch (const marker&) {
            EXPECT_NE(current_trace(), nullptr);
        }
    });
    thread.join();
    pthread_key_delete(late_key);
    EXPECT_TRUE(caught);
    EXPECT_TRUE(trace_was_null);
}

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr bool sanitized = true;
#else
constexpr bool sanitized = false;
#endif

// Takes every byte that malloc can still hand out, and keeps it.
void exhaust_heap() {
    struct block {
        block* next;
    };
    block* kept = nullptr;
    for (std::size_t size = std::size_t{1} << 24; size >= sizeof(block); size /= 2) {
        while (void* memory = std::malloc(size)) kept = new (memory) block{kept};
    }
}

// No new mapping from here on: the address space may not grow past its size now.
bool limit_address_space() {
    long pages = 0;
    if (std::FILE* statm = std::fopen("/proc/self/statm", "r")) {
        if (std::fscanf(statm, "%ld", &pages) != 1) pages = 0;
        std::fclose(statm);
    }
    if (pages <= 0) return false;
    const rlim_t bytes = static_cast<rlim_t>(pages) * static_cast<rlim_t>(::sysconf(_SC_PAGESIZE));
    const rlimit limit{bytes, bytes};
    return ::setrlimit(RLIMIT_AS, &limit) == 0;
}

enum exhausted_result { fine = 0, no_limit = 10, wrong_catch = 11, no_flag = 12 };

// In a child process: two threads, started before memory runs out, first
// touch the library after it has: one throws, one asks for its flag.
int run_with_memory_exhausted() {
    std::atomic<bool> go{false};
    std::atomic<int> thrower_result{-1};
    std::atomic<int> flag_result{-1};
    std::thread thrower([&] {
        while (!go.load()) ::usleep(1000);
        try {
            throw 42;
        } catch (int value) {
            thrower_result = value == 42 ? fine : wrong_catch;
        }
    });
    std::thread flag_asker([&] {
        while (!go.load()) ::usleep(1000);
        flag_result = kintral_stacktrace_impl_ref_capture_stacktraces_at_throw() != nullptr ? fine : no_flag;
    });
    if (!limit_address_space()) {
        go = true;
        thrower.join();
        flag_asker.join();
        return no_limit;
    }
    exhaust_heap();
    go = true;
    thrower.join();
    flag_asker.join();
    return thrower_result != fine ? thrower_result.load() : flag_result.load();
}

TEST(CaptureLinux, FirstTouchOnANewThreadUnderMemoryExhaustion) {
    if (sanitized) GTEST_SKIP() << "the sanitizers' allocators abort when memory runs out";
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) ::_exit(run_with_memory_exhausted());
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status)) << "ended by signal " << WTERMSIG(status);
    EXPECT_EQ(WEXITSTATUS(status), fine);
}

}  // namespace
