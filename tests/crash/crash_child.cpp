// Programs that crash in each way a report covers: crash_child SCENARIO
// [REPORT_FILE|-] [DEADLINE_MS]. Each installs the crash handler first.
#if defined(_WIN32)
#include <windows.h>
#else
#include <signal.h>
#include <unistd.h>
#endif

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <string>
#include <thread>
#include <time.h>

#include <kintral/stacktrace/crash.hpp>

namespace {

std::atomic<int> ready{0};

extern "C" __attribute__((noipa)) void crash_level3() {
    volatile int* target = nullptr;
    asm volatile("" : "+r"(target));  // a null the compiler cannot see
    *target = 1;  // the null write
    asm volatile("" ::: "memory");
}
extern "C" __attribute__((noipa)) void crash_level2() {
    crash_level3();
    asm volatile("" ::: "memory");
}
extern "C" __attribute__((noipa)) void crash_level1() {
    crash_level2();
    asm volatile("" ::: "memory");
}

// Thirty calls down, then the null write; the moment before it on stderr
// ("t0=" and CLOCK_MONOTONIC in ns) for the benchmark of the report.
extern "C" __attribute__((noipa)) void descend_then_crash(int depth) {
    if (depth == 0) {
#if !defined(_WIN32)
        timespec now{};
        clock_gettime(CLOCK_MONOTONIC, &now);
        std::fprintf(stderr, "t0=%lld\n", static_cast<long long>(now.tv_sec) * 1000000000LL + now.tv_nsec);
        std::fflush(stderr);
#endif
        crash_level1();
        return;
    }
    descend_then_crash(depth - 1);
    asm volatile("" ::: "memory");
}

extern "C" __attribute__((noipa)) void call_abort() {
    std::abort();
    asm volatile("" ::: "memory");
}

std::atomic<bool> keep_going{true};  // always true: the recursion has no end

extern "C" __attribute__((noipa)) int recurse_forever(int depth) {
    volatile char page[512];
    page[0] = static_cast<char>(depth);
    if (!keep_going.load(std::memory_order_relaxed)) return 0;
    return recurse_forever(depth + 1) + page[0];
}

extern "C" __attribute__((noipa)) void parse_config() {
    throw std::runtime_error("no config here");
}

#if !defined(_WIN32)
// A top chunk whose size no heap can have: glibc's next allocation from it
// aborts ("malloc(): corrupted top size") with its arena's lock held.
extern "C" __attribute__((noipa)) void corrupt_the_heap_and_allocate() {
    auto* block = static_cast<char*>(std::malloc(24));
    asm volatile("" : "+r"(block));  // a block the compiler cannot see through
    *reinterpret_cast<std::size_t*>(block + 24) = ~std::size_t{0} & ~std::size_t{0xF};
    asm volatile("" ::: "memory");
    void* next = std::malloc(4096);
    std::printf("allocated %p\n", next);  // not reached
}
#endif

void say_previous_handler_called() {
    std::fputs("previous handler called\n", stderr);
    std::fflush(stderr);
}

#if defined(_WIN32)
LONG WINAPI filter_before(EXCEPTION_POINTERS*) {
    say_previous_handler_called();
    return EXCEPTION_EXECUTE_HANDLER;  // the process ends with the exception code
}
void install_previous_handler() { SetUnhandledExceptionFilter(filter_before); }
void wait_forever() { Sleep(INFINITE); }
#else
void on_segv_before(int) {
    say_previous_handler_called();
    ::signal(SIGSEGV, SIG_DFL);  // the fault comes back, and ends the process
}
void install_previous_handler() { ::signal(SIGSEGV, on_segv_before); }
void wait_forever() { ::pause(); }
#endif

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) return 2;
    const std::string scenario = argv[1];
    kintral::stacktrace::crash_handler_options options;
    if (argc > 2 && std::strcmp(argv[2], "-") != 0) options.report_file = argv[2];
    if (argc > 3) options.name_deadline = std::chrono::milliseconds(std::atol(argv[3]));

    if (scenario == "previous-handler" || scenario == "removed-previous") install_previous_handler();
    kintral::stacktrace::install_crash_handler(options);

    if (scenario == "null-write" || scenario == "previous-handler") crash_level1();
    if (scenario == "removed" || scenario == "removed-previous") {
        kintral::stacktrace::remove_crash_handler();
        crash_level1();
    }
    if (scenario == "abort") call_abort();
    if (scenario == "deep") descend_then_crash(26);  // with crash_level1..3 and main: 30 frames of the program
    if (scenario == "overflow-main") return recurse_forever(0);
    if (scenario == "overflow-thread") {
        std::thread([] {
            kintral::stacktrace::prepare_thread_for_crash_reports();
            recurse_forever(0);
        }).join();
    }
    if (scenario == "crash-in-thread") std::thread(crash_level1).join();
    if (scenario == "two-threads") {
        auto both = [] {
            ready.fetch_add(1);
            while (ready.load() < 2) {
            }
            crash_level1();
        };
        std::thread first(both);
        std::thread second(both);
        first.join();
        second.join();
    }
#if !defined(_WIN32)
    if (scenario == "abort-in-malloc") std::thread(corrupt_the_heap_and_allocate).join();
#endif
    if (scenario == "escaped") parse_config();
    if (scenario == "joinable-thread") {
        std::thread forgotten(wait_forever);
        (void)forgotten;  // destroyed joinable at the end of this scope
    }
    std::fprintf(stderr, "no crash\n");
    return 0;
}
