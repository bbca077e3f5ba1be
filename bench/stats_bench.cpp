// What reading every process's facts costs, with 1,000 extra processes
// running: all_stats beside the floor of reading every /proc/<pid>/stat
// once; stats(pid) beside one such read; and, as users run them (whole
// processes by wall time), kintral-proc ps beside ps(1) with the same
// columns and psutil's process_iter with the same fields (Debian's
// python3-psutil).
#include <benchmark/benchmark.h>
#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include <kintral/process/v2/ext/stats.hpp>

namespace {

namespace ext = kintral::process::v2::ext;

// 1,000 sleeping children for the whole run, ended at exit.
class crowd {
public:
    crowd() {
        for (int i = 0; i < 1000; ++i) {
            const pid_t child = fork();
            if (child == 0) {
                for (;;) pause();
            }
            if (child > 0) children_.push_back(child);
        }
    }
    ~crowd() {
        for (const pid_t child : children_) kill(child, SIGKILL);
        for (const pid_t child : children_) waitpid(child, nullptr, 0);
    }
    crowd(const crowd&) = delete;
    crowd& operator=(const crowd&) = delete;

private:
    std::vector<pid_t> children_;
};

void ensure_crowd() { static crowd running; }

std::vector<std::string> stat_paths() {
    std::vector<std::string> paths;
    DIR* proc = opendir("/proc");
    while (dirent* entry = readdir(proc)) {
        if (entry->d_name[0] >= '1' && entry->d_name[0] <= '9') paths.push_back(std::string("/proc/") + entry->d_name + "/stat");
    }
    closedir(proc);
    return paths;
}

void BM_AllStats(benchmark::State& state) {
    ensure_crowd();
    std::size_t processes = 0;
    for (auto _ : state) {
        const std::vector<ext::process_stats> table = ext::all_stats();
        processes = table.size();
        benchmark::DoNotOptimize(table.data());
    }
    state.counters["processes"] = static_cast<double>(processes);
}
BENCHMARK(BM_AllStats)->Unit(benchmark::kMillisecond);

// The floor: list /proc, then open, read and close each stat once.
void BM_ReadEveryStatOnce(benchmark::State& state) {
    ensure_crowd();
    char text[4096];
    for (auto _ : state) {
        for (const std::string& path : stat_paths()) {
            const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
            if (fd < 0) continue;
            benchmark::DoNotOptimize(read(fd, text, sizeof text));
            close(fd);
        }
    }
}
BENCHMARK(BM_ReadEveryStatOnce)->Unit(benchmark::kMillisecond);

void BM_StatsOfOnePid(benchmark::State& state) {
    const auto pid = static_cast<kintral::process::v2::pid_type>(getppid());
    for (auto _ : state) benchmark::DoNotOptimize(ext::stats(pid).resident_bytes);
}
BENCHMARK(BM_StatsOfOnePid);

void BM_ReadOneStat(benchmark::State& state) {
    const std::string path = "/proc/" + std::to_string(getppid()) + "/stat";
    char text[4096];
    for (auto _ : state) {
        const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
        benchmark::DoNotOptimize(read(fd, text, sizeof text));
        close(fd);
    }
}
BENCHMARK(BM_ReadOneStat);

// A whole program, its output thrown away.
void run_whole(benchmark::State& state, const std::vector<const char*>& argv) {
    ensure_crowd();
    for (auto _ : state) {
        const pid_t child = fork();
        if (child == 0) {
            const int null = open("/dev/null", O_WRONLY);
            dup2(null, STDOUT_FILENO);
            execvp(argv[0], const_cast<char* const*>(argv.data()));
            _exit(127);
        }
        int status = 0;
        waitpid(child, &status, 0);
        if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) state.SkipWithError(argv[0]);
    }
}

void BM_KintralProcPs(benchmark::State& state) { run_whole(state, {KINTRAL_PROC, "ps", nullptr}); }
BENCHMARK(BM_KintralProcPs)->UseRealTime()->Unit(benchmark::kMillisecond);

void BM_Ps(benchmark::State& state) {
    run_whole(state, {"ps", "-eo", "pid,ppid,user,stat,lstart,time,rss,nlwp,comm,args", nullptr});
}
BENCHMARK(BM_Ps)->UseRealTime()->Unit(benchmark::kMillisecond);

// psutil as its users call it: the fields of process_stats, every process.
void BM_PsutilProcessIter(benchmark::State& state) {
    run_whole(state, {"/usr/bin/python3", "-c",
                      "import psutil\n"
                      "rows = [p.info for p in psutil.process_iter(attrs=['pid', 'ppid', 'name', 'status', "
                      "'create_time', 'cpu_times', 'memory_info', 'num_threads', 'nice', 'username'])]\n",
                      nullptr});
}
BENCHMARK(BM_PsutilProcessIter)->UseRealTime()->Unit(benchmark::kMillisecond);

// The interpreter alone, to tell psutil's part from Python's start.
void BM_PythonStartsAndImportsPsutil(benchmark::State& state) {
    run_whole(state, {"/usr/bin/python3", "-c", "import psutil\n", nullptr});
}
BENCHMARK(BM_PythonStartsAndImportsPsutil)->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
