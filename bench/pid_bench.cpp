// Process id queries against the obvious way to answer them from /proc:
// read every process's stat file and look at each (pid, parent) pair.
#include <benchmark/benchmark.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <kintral/process/v2/pid.hpp>

namespace {

namespace v2 = kintral::process::v2;

// Measures the library's process queries against a scan of /proc that builds a table of (pid,
// parent) pairs. The naive side calls naive_scan in each timed pass and then filters the whole
// table for its answer, so it pays for reading all processes even when one is asked about. The
// library side makes a single call per pass, and the ids that the queries need are looked up
// before the loops.
struct pid_pair {
    v2::pid_type pid;
    v2::pid_type parent;
};

// The naive baseline: a full scan that reads every stat with a stream.
std::vector<pid_pair> naive_scan() {
    std::vector<pid_pair> table;
    for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
        const std::string name = entry.path().filename().string();
        // Names with a character other than a digit, such as "self" or "meminfo", are not
        // processes.
        if (name.find_first_not_of("0123456789") != std::string::npos) continue;
        std::ifstream stat(entry.path() / "stat");
        const std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
        const std::size_t close = text.rfind(')');
        // A process can end between the listing and the read. Its text is then empty, no
        // parenthesis is found and the entry is left out.
        if (close == std::string::npos) continue;
        // The command name may itself hold spaces and parentheses, hence the search for the last
        // one. In "42 (a) b) S 7 1" the parent starts four characters after it, past the space,
        // the state letter and another space; stoul stops after the 7.
        const v2::pid_type parent = static_cast<v2::pid_type>(std::stoul(text.substr(close + 4)));
        table.push_back({static_cast<v2::pid_type>(std::stoul(name)), parent});
    }
    return table;
}

void BM_AllPids(benchmark::State& state) {
    for (auto _ : state) benchmark::DoNotOptimize(v2::all_pids());
}
void BM_AllPidsNaive(benchmark::State& state) {
    for (auto _ : state) {
        std::vector<v2::pid_type> pids;
        for (const pid_pair& pair : naive_scan()) pids.push_back(pair.pid);
        benchmark::DoNotOptimize(pids);
    }
}

void BM_ParentPid(benchmark::State& state) {
    const v2::pid_type self = v2::current_pid();
    for (auto _ : state) benchmark::DoNotOptimize(v2::parent_pid(self));
}
void BM_ParentPidNaive(benchmark::State& state) {
    const v2::pid_type self = v2::current_pid();
    for (auto _ : state) {
        v2::pid_type parent = v2::no_parent_pid;
        for (const pid_pair& pair : naive_scan()) {
            if (pair.pid == self) {
                parent = pair.parent;
                // This ends the search, not the scan: the table was complete before the loop
                // began.
                break;
            }
        }
        benchmark::DoNotOptimize(parent);
    }
}

void BM_ChildPids(benchmark::State& state) {
    // This process's parent is a target with at least one child, this process.
    const v2::pid_type target = v2::parent_pid(v2::current_pid());
    for (auto _ : state) benchmark::DoNotOptimize(v2::child_pids(target));
}
void BM_ChildPidsNaive(benchmark::State& state) {
    const v2::pid_type target = v2::parent_pid(v2::current_pid());
    for (auto _ : state) {
        std::vector<v2::pid_type> children;
        for (const pid_pair& pair : naive_scan()) {
            if (pair.parent == target) children.push_back(pair.pid);
        }
        benchmark::DoNotOptimize(children);
    }
}

void BM_ProcessCount(benchmark::State& state) {
    for (auto _ : state) benchmark::DoNotOptimize(v2::all_pids());
    // Counted by a further call after the loop, outside the timing, to show how many processes the
    // scans had to cover.
    state.counters["processes"] = static_cast<double>(v2::all_pids().size());
}

}  // namespace

BENCHMARK(BM_ProcessCount);
BENCHMARK(BM_AllPids);
BENCHMARK(BM_AllPidsNaive);
BENCHMARK(BM_ParentPid);
BENCHMARK(BM_ParentPidNaive);
BENCHMARK(BM_ChildPids);
BENCHMARK(BM_ChildPidsNaive);

BENCHMARK_MAIN();
