// Throw and catch in a process without the capture library: the baseline.
#include "throw_depth.hpp"

BENCHMARK(kintral::bench::throw_and_catch)->Name("BM_ThrowNoCaptureLibrary")->Arg(10)->Arg(30)->Arg(100);
BENCHMARK_MAIN();
