// Walks that meet what no unwind rule describes: a call through a wild
// function pointer, taken in the fault's signal handler, and a frame whose
// return address was overwritten. Each runs in a child process, which must
// end normally with frames collected, not by a fault inside the walk.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <stdexcept>

#include <kintral/stacktrace/this_thread_frames.hpp>

// A function whose first instruction faults (a load from address 0).
extern "C" void kintral_fault_at_entry();
asm(R"(
    .text
    .globl kintral_fault_at_entry
    .type kintral_fault_at_entry, @function
kintral_fault_at_entry:
    movq 0, %rax
    ret
    .size kintral_fault_at_entry, .-kintral_fault_at_entry
)");

namespace {

using kintral::stacktrace::detail::this_thread_frames;

// The interrupted frame is given as its pc plus one, so that "less one"
// (how every symbolizer looks a return address up) is the faulting
// instruction, inside the function, not the byte before it.
void on_entry_fault(int, siginfo_t*, void*) {
    const void* frames[64];
    const unsigned count = this_thread_frames::collect(frames, 64, 0);
    const auto expected = reinterpret_cast<std::uintptr_t>(&kintral_fault_at_entry) + 1;
    for (unsigned i = 0; i < count; ++i) {
        if (reinterpret_cast<std::uintptr_t>(frames[i]) == expected) _exit(0);
    }
    _exit(5);
}

void on_fault(int, siginfo_t*, void*) {
    const void* frames[64];
    const unsigned count = this_thread_frames::collect(frames, 64, 0);
    _exit(count >= 2 ? 0 : 3);  // the handler's own frames at least
}

// Collects with one slot of this function's frame record overwritten:
// 0, the caller's frame pointer; 1, the return address.
[[gnu::noinline, gnu::optimize("no-omit-frame-pointer")]] unsigned collect_with_record_slot(int index,
                                                                                          std::uintptr_t fake) {
    void** slot = static_cast<void**>(__builtin_frame_address(0)) + index;
    void* const saved = *slot;
    *slot = reinterpret_cast<void*>(fake);
    asm volatile("" ::: "memory");
    const void* frames[64];
    const unsigned count = this_thread_frames::collect(frames, 64, 0);
    *slot = saved;
    asm volatile("" ::: "memory");
    return count;
}

// The child's status: how it ended, as waitpid tells.
template <class Body>
int status_of_child(Body body) {
    const pid_t child = fork();
    if (child == 0) {
        body();
        _exit(0);
    }
    int status = 0;
    waitpid(child, &status, 0);
    return status;
}

// How a child ended that runs `fault` with `handler` taking its SIGSEGV.
template <class Fault>
int status_of_fault(void (*handler)(int, siginfo_t*, void*), Fault fault) {
    return status_of_child([handler, fault] {
        struct sigaction action {};
        action.sa_sigaction = handler;
        action.sa_flags = SA_SIGINFO;
        sigaction(SIGSEGV, &action, nullptr);
        fault();
        _exit(4);  // the fault did not happen
    });
}

TEST(CollectFaults, AWildCallTakenInItsFaultHandler) {
    const int status = status_of_fault(on_fault, [] {
        auto* wild = reinterpret_cast<void (*)()>(std::uintptr_t{0x10});
        asm volatile("" : "+r"(wild));
        wild();
    });
    ASSERT_TRUE(WIFEXITED(status)) << "ended by signal " << WTERMSIG(status);
    EXPECT_EQ(WEXITSTATUS(status), 0);
}

TEST(CollectFaults, AnInterruptedFrameIsItsPcPlusOne) {
    const int status = status_of_fault(on_entry_fault, [] { kintral_fault_at_entry(); });
    ASSERT_TRUE(WIFEXITED(status)) << "ended by signal " << WTERMSIG(status);
    EXPECT_EQ(WEXITSTATUS(status), 0) << "5: no frame at the faulting instruction plus one";
}

TEST(CollectFaults, AnOverwrittenReturnAddress) {
    for (const std::uintptr_t fake : {std::uintptr_t{0xdead0000beef}, std::uintptr_t{0x10}, ~std::uintptr_t{0} - 7}) {
        const int status = status_of_child([fake] { _exit(collect_with_record_slot(1, fake) >= 2 ? 0 : 3); });
        ASSERT_TRUE(WIFEXITED(status)) << std::hex << fake << ": ended by signal " << std::dec << WTERMSIG(status);
        EXPECT_EQ(WEXITSTATUS(status), 0) << std::hex << fake;
    }
}

// The caller's frame pointer overwritten: its frame's CFA, taken from it,
// lies anywhere, and the slots there are read only where they can be.
[[gnu::noinline, gnu::optimize("no-omit-frame-pointer")]] unsigned collect_below_a_wild_frame_pointer(
    std::uintptr_t fake) {
    const unsigned count = collect_with_record_slot(0, fake);
    asm volatile("" ::: "memory");  // a frame of its own, whose CFA the walk takes from the fake
    return count;
}

TEST(CollectFaults, AnOverwrittenSavedFramePointer) {
    for (const std::uintptr_t fake : {std::uintptr_t{0xdead0000beef}, std::uintptr_t{0x10}, ~std::uintptr_t{0} - 7}) {
        const int status = status_of_child([fake] { _exit(collect_below_a_wild_frame_pointer(fake) >= 2 ? 0 : 3); });
        ASSERT_TRUE(WIFEXITED(status)) << std::hex << fake << ": ended by signal " << std::dec << WTERMSIG(status);
        EXPECT_EQ(WEXITSTATUS(status), 0) << std::hex << fake;
    }
}

// A profiler's sample lands anywhere, also inside the unwinder while it
// rewrites the registers and the stack to land in a handler, where the
// unwind rules do not describe the state and a slot may lie anywhere.
void on_sample(int, siginfo_t*, void*) {
    const void* frames[128];
    (void)this_thread_frames::collect(frames, 128, 0);
}

[[gnu::noinline]] void throw_deep(int depth) {
    if (depth == 0) throw std::runtime_error("sampled");
    throw_deep(depth - 1);
    asm volatile("" ::: "memory");
}

TEST(CollectFaults, AProfilersSamplesWhileTheProgramThrows) {
    const int status = status_of_child([] {
        struct sigaction action {};
        action.sa_sigaction = on_sample;
        action.sa_flags = SA_SIGINFO | SA_RESTART;
        sigaction(SIGPROF, &action, nullptr);
        const itimerval every_100us{{0, 100}, {0, 100}};
        setitimer(ITIMER_PROF, &every_100us, nullptr);
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(4);
        for (int depth = 0; std::chrono::steady_clock::now() < end; depth = (depth + 1) % 16) {
            try {
                throw_deep(depth);
            } catch (const std::runtime_error&) {
            }
        }
    });
    ASSERT_TRUE(WIFEXITED(status)) << "ended by signal " << WTERMSIG(status);
    EXPECT_EQ(WEXITSTATUS(status), 0);
}

}  // namespace
