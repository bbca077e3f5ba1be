// The stacks of a process of 100 threads blocked in calls, taken as users
// take them (whole programs, by wall time): kintral-proc stack beside
// eu-stack -p and gdb's thread apply all bt. The target measures how long
// its threads were held: a heartbeat thread sleeps 1 ms at a time and keeps
// the longest gap it saw; stop_ms is that gap less the heartbeat's own 1 ms.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

namespace {

long long now_us() {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<long long>(now.tv_sec) * 1000000 + now.tv_nsec / 1000;
}

[[gnu::noipa]] void blocked_level3() {
    for (;;) pause();
}
[[gnu::noipa]] void blocked_level2() {
    blocked_level3();
    asm volatile("" ::: "memory");
}
[[gnu::noipa]] void blocked_level1() {
    blocked_level2();
    asm volatile("" ::: "memory");
}

// The target: 100 threads three calls deep in pause, and the heartbeat.
class target {
public:
    target() : longest_gap_(static_cast<std::atomic<long long>*>(mmap(nullptr, sizeof(std::atomic<long long>),
                                                                      PROT_READ | PROT_WRITE,
                                                                      MAP_SHARED | MAP_ANONYMOUS, -1, 0))) {
        new (longest_gap_) std::atomic<long long>(0);
        pid_ = fork();
        if (pid_ == 0) {
            for (int i = 0; i < 99; ++i) std::thread(blocked_level1).detach();
            std::thread([this] {
                long long last = now_us();
                for (;;) {
                    usleep(1000);
                    const long long now = now_us();
                    if (now - last > longest_gap_->load()) longest_gap_->store(now - last);
                    last = now;
                }
            }).detach();
            blocked_level1();
        }
        usleep(200000);  // every thread where it blocks
    }
    ~target() {
        kill(pid_, SIGKILL);
        waitpid(pid_, nullptr, 0);
    }
    target(const target&) = delete;
    target& operator=(const target&) = delete;

    pid_t pid() const { return pid_; }
    void reset_gap() { longest_gap_->store(0); }
    double longest_gap_ms() const { return static_cast<double>(longest_gap_->load()) / 1000.0; }

private:
    std::atomic<long long>* longest_gap_;
    pid_t pid_ = -1;
};

target& the_target() {
    static target running;
    return running;
}

void run_whole(benchmark::State& state, std::vector<std::string> words) {
    target& t = the_target();
    std::vector<char*> argv;
    for (std::string& w : words) argv.push_back(w.data());
    argv.push_back(nullptr);
    double stop_ms = 0;
    for (auto _ : state) {
        state.PauseTiming();
        usleep(20000);
        t.reset_gap();
        state.ResumeTiming();
        const pid_t child = fork();
        if (child == 0) {
            const int null = open("/dev/null", O_WRONLY);
            dup2(null, STDOUT_FILENO);
            dup2(null, STDERR_FILENO);
            execvp(argv[0], argv.data());
            _exit(127);
        }
        int status = 0;
        waitpid(child, &status, 0);
        if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) state.SkipWithError(words[0].c_str());
        state.PauseTiming();
        usleep(5000);  // the heartbeat's next beat sees the gap
        stop_ms = std::max(stop_ms, t.longest_gap_ms() - 1.0);
        state.ResumeTiming();
    }
    state.counters["stop_ms_longest"] = stop_ms;
}

void BM_KintralProcStack(benchmark::State& state) {
    run_whole(state, {KINTRAL_PROC, "stack", std::to_string(the_target().pid())});
}
BENCHMARK(BM_KintralProcStack)->UseRealTime()->Unit(benchmark::kMillisecond);

void BM_EuStack(benchmark::State& state) { run_whole(state, {"eu-stack", "-p", std::to_string(the_target().pid())}); }
BENCHMARK(BM_EuStack)->UseRealTime()->Unit(benchmark::kMillisecond);

void BM_GdbThreadApplyAllBt(benchmark::State& state) {
    run_whole(state, {"gdb", "-batch", "-nx", "-p", std::to_string(the_target().pid()), "-ex", "thread apply all bt"});
}
BENCHMARK(BM_GdbThreadApplyAllBt)->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
