// collect gives the very addresses that the platform's _Unwind_Backtrace
// gives, through shared libraries with and without frame pointers, code
// loaded with dlopen, a signal frame, a thread's stack, and a library that
// is unloaded and replaced by another at the same address.
#include <gtest/gtest.h>

#include <dlfcn.h>
#include <pthread.h>
#include <signal.h>
#include <unwind.h>

#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <kintral/stacktrace/this_thread_frames.hpp>

#include "walk_plan.hpp"

extern "C" int walk_with_frame_pointers(const walk_plan* plan, int level);
extern "C" int walk_without_frame_pointers(const walk_plan* plan, int level);

namespace {

using frames = std::vector<const void*>;
constexpr unsigned int capacity = 512;

// Fixed storage: the walks may run inside a signal handler, which must not
// allocate.
struct raw_walk {
    const void* frames[capacity];
    unsigned int count = 0;
};

_Unwind_Reason_Code keep_frame(_Unwind_Context* context, void* data) {
    auto& kept = *static_cast<raw_walk*>(data);
    int before_instruction = 0;
    const auto address = _Unwind_GetIPInfo(context, &before_instruction);
    if (address == 0 || kept.count == capacity) return _URC_END_OF_STACK;
    // An interrupted frame as collect gives it: its pc plus one.
    kept.frames[kept.count++] = reinterpret_cast<const void*>(before_instruction != 0 ? address + 1 : address);
    return _URC_NO_REASON;
}

struct raw_comparison {
    raw_walk ours;
    raw_walk reference;
};

struct comparison {
    frames ours;
    frames reference;
};

// collect's frames from its caller's return address on, against
// _Unwind_Backtrace's from the same place: collected[0] lies in collect,
// collected[1] and reference[0] here.
comparison compared(const raw_comparison& raw) {
    comparison result;
    const unsigned int ours = raw.ours.count;
    result.ours.assign(raw.ours.frames + (ours > 2 ? 2 : ours), raw.ours.frames + ours);
    const unsigned int reference = raw.reference.count;
    result.reference.assign(raw.reference.frames + (reference > 1 ? 1 : reference), raw.reference.frames + reference);
    return result;
}

// Both walks from here.
__attribute__((noinline)) int compare_here(void* data) {
    auto& raw = *static_cast<raw_comparison*>(data);
    raw.ours.count = kintral::stacktrace::detail::this_thread_frames::collect(raw.ours.frames, capacity, 0);
    _Unwind_Backtrace(keep_frame, &raw.reference);
    return static_cast<int>(raw.ours.count);
}

void expect_same_walk(const comparison& result, const std::string& what) {
    ASSERT_GT(result.reference.size(), 3u) << what;
    EXPECT_EQ(result.ours, result.reference) << what;
}

comparison walk_through(std::vector<walk_step> steps, int depth) {
    auto raw = std::make_unique<raw_comparison>();
    walk_plan plan{depth, static_cast<int>(steps.size()), {}, compare_here, raw.get()};
    for (std::size_t i = 0; i < steps.size(); ++i) plan.steps[i] = steps[i];
    steps[0](&plan, 0);
    return compared(*raw);
}

TEST(CollectDifferential, ThroughLibrariesWithAndWithoutFramePointers) {
    for (const int depth : {1, 7, 40}) {
        expect_same_walk(walk_through({walk_with_frame_pointers, walk_without_frame_pointers}, depth),
                         "alternating, depth " + std::to_string(depth));
        expect_same_walk(walk_through({walk_without_frame_pointers}, depth), "no frame pointers");
    }
    // Warm: the second walk of the same stack comes from the cache.
    const comparison first = walk_through({walk_without_frame_pointers, walk_with_frame_pointers}, 20);
    const comparison again = walk_through({walk_without_frame_pointers, walk_with_frame_pointers}, 20);
    expect_same_walk(again, "warm");
    EXPECT_EQ(first.ours.size(), again.ours.size());
}

TEST(CollectDifferential, OnAThreadsStack) {
    comparison result;
    std::thread worker([&] { result = walk_through({walk_with_frame_pointers, walk_without_frame_pointers}, 9); });
    worker.join();
    expect_same_walk(result, "thread");
}

TEST(CollectDifferential, ThreadsShareTheCacheSafely) {
    // Each thread its own stack shape, all learning and reading rules at once.
    constexpr int thread_count = 4;
    std::vector<comparison> results(thread_count * 20);
    std::vector<std::thread> workers;
    for (int t = 0; t < thread_count; ++t) {
        workers.emplace_back([&results, t] {
            for (int round = 0; round < 20; ++round) {
                results[t * 20 + round] =
                    walk_through({t % 2 ? walk_with_frame_pointers : walk_without_frame_pointers,
                                  walk_with_frame_pointers, walk_without_frame_pointers},
                                 3 + t * 5 + round % 3);
            }
        });
    }
    for (std::thread& worker : workers) worker.join();
    for (std::size_t i = 0; i < results.size(); ++i) expect_same_walk(results[i], "walk " + std::to_string(i));
}

raw_comparison signal_walks;
void on_signal(int) { compare_here(&signal_walks); }

int raise_signal(void*) {
    raise(SIGUSR1);
    return 0;
}

TEST(CollectDifferential, ThroughASignalFrame) {
    struct sigaction action {};
    action.sa_handler = on_signal;
    struct sigaction previous {};
    ASSERT_EQ(sigaction(SIGUSR1, &action, &previous), 0);
    walk_plan plan{5, 2, {walk_with_frame_pointers, walk_without_frame_pointers}, raise_signal, nullptr};
    walk_with_frame_pointers(&plan, 0);
    sigaction(SIGUSR1, &previous, nullptr);
    const comparison signal_result = compared(signal_walks);
    expect_same_walk(signal_result, "signal");
    // The walk went on below the handler, into the interrupted code's callers.
    EXPECT_GT(signal_result.ours.size(), 8u);
}

struct loaded_library {
    void* handle;
    walk_step step;
    const void* base;
};

loaded_library load(const char* name) {
    const std::string path = std::string(KINTRAL_WALK_MODULE_DIR) + "/" + name;
    void* handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (handle == nullptr) return {nullptr, nullptr, nullptr};
    auto step = reinterpret_cast<walk_step>(dlsym(handle, "walk_swappable"));
    Dl_info info{};
    dladdr(reinterpret_cast<void*>(step), &info);
    return {handle, step, info.dli_fbase};
}

TEST(CollectDifferential, ThroughCodeLoadedAndReplacedAtTheSameAddress) {
    loaded_library first = load("libkintral_walk_swap_first.so");
    ASSERT_NE(first.handle, nullptr) << dlerror();
    expect_same_walk(walk_through({first.step, walk_with_frame_pointers}, 12), "loaded");
    expect_same_walk(walk_through({first.step, walk_with_frame_pointers}, 12), "loaded, warm");
    ASSERT_EQ(dlclose(first.handle), 0);

    loaded_library second = load("libkintral_walk_swap_second.so");
    ASSERT_NE(second.handle, nullptr) << dlerror();
    if (second.base != first.base) {
        dlclose(second.handle);
        GTEST_SKIP() << "the loader placed the second library elsewhere: " << first.base << ", " << second.base;
    }
    // Other code at the addresses whose rules the cache learnt from the first.
    expect_same_walk(walk_through({second.step, walk_with_frame_pointers}, 12), "replaced");
    dlclose(second.handle);
}

}  // namespace
