// Running a benchmark body a given number of calls down the stack.
#pragma once

#include <benchmark/benchmark.h>

namespace kintral::bench {

template <class Body>
[[gnu::noinline]] void at_depth(int depth, Body& body) {
    if (depth > 0) {
        at_depth(depth - 1, body);
        benchmark::ClobberMemory();  // a real call level each time
        return;
    }
    body();
}

}  // namespace kintral::bench
