// collect beside the platform unwinder's _Unwind_Backtrace and glibc's
// backtrace(), warm (the same stack walked again and again) and on a first
// walk (every rule learnt anew: a library is loaded and unloaded first, which
// empties collect's cache).
#include <dlfcn.h>
#include <execinfo.h>
#include <unistd.h>
#include <unwind.h>

#include <string>

#include <benchmark/benchmark.h>

#include <kintral/stacktrace/this_thread_frames.hpp>

#include "call_depth.hpp"

namespace {

using kintral::bench::at_depth;
constexpr int headroom = 8;  // frames below the body: benchmark's own and main's

struct unwind_walk {
    void** frames;
    int capacity;
    int count;
};

_Unwind_Reason_Code keep(_Unwind_Context* context, void* data) {
    auto& walk = *static_cast<unwind_walk*>(data);
    if (walk.count == walk.capacity) return _URC_END_OF_STACK;
    walk.frames[walk.count++] = reinterpret_cast<void*>(_Unwind_GetIP(context));
    return _URC_NO_REASON;
}

int unwind_backtrace(void** frames, int capacity) {
    unwind_walk walk{frames, capacity, 0};
    _Unwind_Backtrace(keep, &walk);
    return walk.count;
}

void BM_Collect(benchmark::State& state) {
    const int wanted = static_cast<int>(state.range(0));
    const void* frames[256];
    auto body = [&] {
        for (auto _ : state) {
            benchmark::DoNotOptimize(kintral::stacktrace::detail::this_thread_frames::collect(
                frames, static_cast<unsigned>(wanted), 0));
        }
    };
    at_depth(wanted + headroom, body);
    state.counters["frames"] = wanted;
}

void BM_UnwindBacktrace(benchmark::State& state) {
    const int wanted = static_cast<int>(state.range(0));
    void* frames[256];
    auto body = [&] {
        for (auto _ : state) benchmark::DoNotOptimize(unwind_backtrace(frames, wanted));
    };
    at_depth(wanted + headroom, body);
}

void BM_GlibcBacktrace(benchmark::State& state) {
    const int wanted = static_cast<int>(state.range(0));
    void* frames[256];
    auto body = [&] {
        for (auto _ : state) benchmark::DoNotOptimize(backtrace(frames, wanted));
    };
    at_depth(wanted + headroom, body);
}

// A small library of the test suite, beside this program's own folder.
std::string walk_module_path() {
    char self[4096];
    const ssize_t length = readlink("/proc/self/exe", self, sizeof self - 1);
    const std::string program(self, length > 0 ? static_cast<std::size_t>(length) : 0);
    return program.substr(0, program.rfind('/')) + "/../lib/libkintral_walk_swap_first.so";
}

// A load and an unload of a library between walks, outside the timing.
void forget_rules(benchmark::State& state) {
    static const std::string module = walk_module_path();
    state.PauseTiming();
    void* handle = dlopen(module.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (handle == nullptr) state.SkipWithError("build the tests first: libkintral_walk_swap_first.so is missing");
    else dlclose(handle);
    state.ResumeTiming();
}

void BM_CollectFirstWalk(benchmark::State& state) {
    const int wanted = static_cast<int>(state.range(0));
    const void* frames[256];
    auto body = [&] {
        for (auto _ : state) {
            forget_rules(state);
            benchmark::DoNotOptimize(kintral::stacktrace::detail::this_thread_frames::collect(
                frames, static_cast<unsigned>(wanted), 0));
        }
    };
    at_depth(wanted + headroom, body);
}

void BM_UnwindBacktraceFirstWalk(benchmark::State& state) {
    const int wanted = static_cast<int>(state.range(0));
    void* frames[256];
    auto body = [&] {
        for (auto _ : state) {
            forget_rules(state);
            benchmark::DoNotOptimize(unwind_backtrace(frames, wanted));
        }
    };
    at_depth(wanted + headroom, body);
}

}  // namespace

BENCHMARK(BM_Collect)->Arg(8)->Arg(32)->Arg(128);
BENCHMARK(BM_UnwindBacktrace)->Arg(8)->Arg(32)->Arg(128);
BENCHMARK(BM_GlibcBacktrace)->Arg(32);
BENCHMARK(BM_CollectFirstWalk)->Arg(32);
BENCHMARK(BM_UnwindBacktraceFirstWalk)->Arg(32);
BENCHMARK_MAIN();
