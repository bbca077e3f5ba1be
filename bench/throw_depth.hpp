// A throw from `depth` calls down, caught at the top: the work every throw
// benchmark measures, with or without the capture library in the process.
#pragma once

#include <benchmark/benchmark.h>

namespace kintral::bench {

struct bench_error {
    int depth;
};

[[gnu::noinline]] inline void throw_from(int depth) {
    if (depth > 0) {
        throw_from(depth - 1);
        benchmark::ClobberMemory();  // a real call level each time
        return;
    }
    throw bench_error{depth};
}

inline void throw_and_catch(benchmark::State& state) {
    const int depth = static_cast<int>(state.range(0));
    for (auto _ : state) {
        try {
            throw_from(depth);
        } catch (const bench_error& e) {
            benchmark::DoNotOptimize(e.depth);
        }
    }
}

}  // namespace kintral::bench
