// libunwind's cached unw_backtrace beside collect, in a process of its own:
// linking libunwind replaces the process's _Unwind_* functions (collect's own
// walker does not use them; only its rare fallback would).
#include <libunwind.h>

#include <benchmark/benchmark.h>

#include <kintral/stacktrace/this_thread_frames.hpp>

#include "call_depth.hpp"

namespace {

constexpr int headroom = 8;  // frames below the body: benchmark's own and main's

using kintral::bench::at_depth;

void BM_LibunwindBacktrace(benchmark::State& state) {
    const int wanted = static_cast<int>(state.range(0));
    void* frames[256];
    auto body = [&] {
        for (auto _ : state) benchmark::DoNotOptimize(unw_backtrace(frames, wanted));
    };
    at_depth(wanted + headroom, body);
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
}

}  // namespace

BENCHMARK(BM_LibunwindBacktrace)->Arg(8)->Arg(32)->Arg(128);
BENCHMARK(BM_Collect)->Arg(8)->Arg(32)->Arg(128);
BENCHMARK_MAIN();
