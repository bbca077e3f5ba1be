// Throw and catch with the capture library linked: capture on and off.
#include <kintral/stacktrace/from_exception.hpp>

#include "throw_depth.hpp"

namespace {

void BM_ThrowCaptureOn(benchmark::State& state) {
    *kintral_stacktrace_impl_ref_capture_stacktraces_at_throw() = true;
    kintral::bench::throw_and_catch(state);
}

void BM_ThrowCaptureOff(benchmark::State& state) {
    *kintral_stacktrace_impl_ref_capture_stacktraces_at_throw() = false;
    kintral::bench::throw_and_catch(state);
    *kintral_stacktrace_impl_ref_capture_stacktraces_at_throw() = true;
}

}  // namespace

BENCHMARK(BM_ThrowCaptureOn)->Arg(10)->Arg(30)->Arg(100);
BENCHMARK(BM_ThrowCaptureOff)->Arg(10)->Arg(30)->Arg(100);
BENCHMARK_MAIN();
