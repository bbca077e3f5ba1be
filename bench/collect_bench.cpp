// collect of 32 frames beside glibc's backtrace(), from the same depth.
#include <execinfo.h>

#include <benchmark/benchmark.h>

#include <kintral/stacktrace/this_thread_frames.hpp>

namespace {

constexpr int frames_wanted = 32;

// Runs `body` 40 calls down, so that 32 frames are there to take.
template <class Body>
[[gnu::noinline]] void at_depth(int depth, Body& body) {
    if (depth > 0) {
        at_depth(depth - 1, body);
        benchmark::ClobberMemory();
        return;
    }
    body();
}

void BM_Collect32(benchmark::State& state) {
    const void* frames[frames_wanted];
    auto body = [&] {
        for (auto _ : state) {
            benchmark::DoNotOptimize(kintral::stacktrace::detail::this_thread_frames::collect(frames, frames_wanted, 0));
        }
    };
    at_depth(40, body);
}

void BM_GlibcBacktrace32(benchmark::State& state) {
    void* frames[frames_wanted];
    auto body = [&] {
        for (auto _ : state) benchmark::DoNotOptimize(backtrace(frames, frames_wanted));
    };
    at_depth(40, body);
}

}  // namespace

BENCHMARK(BM_Collect32);
BENCHMARK(BM_GlibcBacktrace32);
BENCHMARK_MAIN();
