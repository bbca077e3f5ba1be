// output() of 1 GiB beside Rust's Command::output, each a whole process
// (output_1gib and output_1gib_rust), by wall time, with each one's peak
// resident memory (ru_maxrss of the process that ran it) as a counter; and
// the same reading nothing, which is what each program holds alone.
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>

#include <algorithm>
#include <string>

#include <benchmark/benchmark.h>

extern char** environ;

namespace {

void run_whole(benchmark::State& state, const char* program, const char* mebibytes) {
    long peak_kib = 0;
    for (auto _ : state) {
        char* argv[] = {const_cast<char*>(program), const_cast<char*>(mebibytes), nullptr};
        pid_t child = 0;
        if (posix_spawn(&child, program, nullptr, nullptr, argv, environ) != 0) {
            state.SkipWithError("could not be run");
            return;
        }
        int status = 0;
        rusage usage{};
        if (wait4(child, &status, 0, &usage) != child || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
            state.SkipWithError("failed");
            return;
        }
        peak_kib = std::max(peak_kib, usage.ru_maxrss);
    }
    state.counters["peak_MiB"] = static_cast<double>(peak_kib) / 1024.0;
    state.SetBytesProcessed(state.iterations() * (std::stoll(mebibytes) << 20));
}

void BM_Output1GiB_Kintral(benchmark::State& state) { run_whole(state, KINTRAL_OUTPUT_1GIB, "1024"); }
void BM_Output1GiB_Rust(benchmark::State& state) { run_whole(state, KINTRAL_OUTPUT_1GIB_RUST, "1024"); }
// Nothing read: the peak of the program alone, its runtime and libraries.
void BM_OutputNothing_Kintral(benchmark::State& state) { run_whole(state, KINTRAL_OUTPUT_1GIB, "0"); }
void BM_OutputNothing_Rust(benchmark::State& state) { run_whole(state, KINTRAL_OUTPUT_1GIB_RUST, "0"); }

BENCHMARK(BM_Output1GiB_Kintral)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);
BENCHMARK(BM_Output1GiB_Rust)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);
BENCHMARK(BM_OutputNothing_Kintral)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);
BENCHMARK(BM_OutputNothing_Rust)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);

}  // namespace

BENCHMARK_MAIN();
