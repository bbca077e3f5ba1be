// What a crash report costs: installing the handler, and a crashing program
// as users run it (a whole process, by wall time): from the fault to the
// first raw frame on stderr, and to the process's end, with and without
// names; beside the same program ending without a crash.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <vector>

#include <kintral/stacktrace/crash.hpp>

namespace {

long long now_ns() {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<long long>(now.tv_sec) * 1000000000LL + now.tv_nsec;
}

void BM_InstallAndRemove(benchmark::State& state) {
    for (auto _ : state) {
        kintral::stacktrace::install_crash_handler();
        kintral::stacktrace::remove_crash_handler();
    }
}
BENCHMARK(BM_InstallAndRemove);

struct crash_times {
    long long start = 0;      // the spawn
    long long fault = 0;      // the child's t0, just before the fault
    long long first_raw = 0;  // "#0 " read
    long long end = 0;        // reaped
};

// Runs the crash child with `args`, reading its stderr as it comes.
crash_times run_child(const std::vector<std::string>& args) {
    crash_times times;
    int pipe_ends[2];
    if (pipe(pipe_ends) != 0) std::abort();
    times.start = now_ns();
    const pid_t child = fork();
    if (child == 0) {
        dup2(pipe_ends[1], STDERR_FILENO);
        std::vector<char*> argv{const_cast<char*>(KINTRAL_CRASH_CHILD)};
        for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        execv(KINTRAL_CRASH_CHILD, argv.data());
        _exit(127);
    }
    close(pipe_ends[1]);
    std::string text;
    char buffer[4096];
    for (;;) {
        const ssize_t got = read(pipe_ends[0], buffer, sizeof buffer);
        if (got <= 0) break;
        text.append(buffer, static_cast<std::size_t>(got));
        if (times.first_raw == 0 && text.find("\n#0 ") != std::string::npos) times.first_raw = now_ns();
    }
    close(pipe_ends[0]);
    int status = 0;
    waitpid(child, &status, 0);
    times.end = now_ns();
    if (const std::size_t t0 = text.find("t0="); t0 != std::string::npos) times.fault = std::atoll(text.c_str() + t0 + 3);
    return times;
}

void report_times(benchmark::State& state, const std::vector<std::string>& args) {
    double raw_ms = 0;
    double exit_ms = 0;
    for (auto _ : state) {
        const crash_times t = run_child(args);
        if (t.fault != 0) {
            raw_ms += (t.first_raw - t.fault) / 1e6;
            exit_ms += (t.end - t.fault) / 1e6;
        }
    }
    state.counters["fault_to_first_raw_ms"] = benchmark::Counter(raw_ms, benchmark::Counter::kAvgIterations);
    state.counters["fault_to_exit_ms"] = benchmark::Counter(exit_ms, benchmark::Counter::kAvgIterations);
}

// 30 frames of the program, then libc's, named within the default deadline.
void BM_CrashReportWithNames(benchmark::State& state) { report_times(state, {"deep"}); }
BENCHMARK(BM_CrashReportWithNames)->UseRealTime()->Unit(benchmark::kMillisecond);

void BM_CrashReportRawOnly(benchmark::State& state) { report_times(state, {"deep", "-", "0"}); }
BENCHMARK(BM_CrashReportRawOnly)->UseRealTime()->Unit(benchmark::kMillisecond);

// The same program, installing the handler and ending without a crash.
void BM_NoCrash(benchmark::State& state) {
    for (auto _ : state) run_child({"none"});
}
BENCHMARK(BM_NoCrash)->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
