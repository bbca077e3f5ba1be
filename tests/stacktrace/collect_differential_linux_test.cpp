// collect gives the very addresses that the platform's _Unwind_Backtrace
// gives, through shared libraries with and without frame pointers, code
// loaded with dlopen, a signal frame, a thread's stack, and a library that
// is unloaded and replaced by another at the same address.
#include <gtest/gtest.h>

#include <dlfcn.h>
#include <pthread.h>
#include <signal.h>
#include <unwind.h>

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

_Unwind_Reason_Code keep_frame(_Unwind_Context* context, void* data) {
    auto& kept = *static_cast<frames*>(data);
    const auto address = _Unwind_GetIP(context);
    if (address == 0 || kept.size() == capacity) return _URC_END_OF_STACK;
    kept.push_back(reinterpret_cast<const void*>(address));
    return _URC_NO_REASON;
}

struct comparison {
    frames ours;
    frames reference;
};

// Both walks from here: collect's frames from its caller's return address
// on, against _Unwind_Backtrace's from the same place.
__attribute__((noinline)) int compare_here(void* data) {
    auto& result = *static_cast<comparison*>(data);
    const void* collected[capacity];
    const unsigned int count = kintral::stacktrace::detail::this_thread_frames::collect(collected, capacity, 0);
    frames reference;
    _Unwind_Backtrace(keep_frame, &reference);
    // collected[0] lies in collect, collected[1] and reference[0] here.
    result.ours.assign(collected + (count > 2 ? 2 : count), collected + count);
    result.reference.assign(reference.begin() + (reference.empty() ? 0 : 1), reference.end());
    return static_cast<int>(count);
}

void expect_same_walk(const comparison& result, const std::string& what) {
    ASSERT_GT(result.reference.size(), 3u) << what;
    EXPECT_EQ(result.ours, result.reference) << what;
}

comparison walk_through(std::vector<walk_step> steps, int depth) {
    comparison result;
    walk_plan plan{depth, static_cast<int>(steps.size()), {}, compare_here, &result};
    for (std::size_t i = 0; i < steps.size(); ++i) plan.steps[i] = steps[i];
    steps[0](&plan, 0);
    return result;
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

comparison signal_result;
void on_signal(int) { compare_here(&signal_result); }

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
