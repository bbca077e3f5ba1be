// libunwind's cached unw_backtrace, in a process of its own: linking
// libunwind replaces the process's _Unwind_* functions, so collect here runs
// on libunwind too.
#include <libunwind.h>

#include <benchmark/benchmark.h>

#include <kintral/stacktrace/this_thread_frames.hpp>

#include "call_depth.hpp"

namespace {

constexpr int frames_wanted = 32;
constexpr int call_depth = 40;  // enough frames to take 32

using kintral::bench::at_depth;

void BM_LibunwindBacktrace32(benchmark::State& state) {
    void* frames[frames_wanted];
    auto body = [&] {
        for (auto _ : state) benchmark::DoNotOptimize(unw_backtrace(frames, frames_wanted));
    };
    at_depth(call_depth, body);
}

void BM_CollectOverLibunwind32(benchmark::State& state) {
    const void* frames[frames_wanted];
    auto body = [&] {
        for (auto _ : state) {
            benchmark::DoNotOptimize(kintral::stacktrace::detail::this_thread_frames::collect(frames, frames_wanted, 0));
        }
    };
    at_depth(call_depth, body);
}

}  // namespace

BENCHMARK(BM_LibunwindBacktrace32);
BENCHMARK(BM_CollectOverLibunwind32);
BENCHMARK_MAIN();
