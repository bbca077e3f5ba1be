// exe, cwd, cmd and env of another process, by id and by pidfd, beside the
// bare system calls that any answer needs in the same run: open, read and
// close of the /proc file, or readlink.
#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

#include <kintral/process/v2/ext.hpp>

// Compares the library's process queries with the bare system calls behind them, both run on the
// same child. The children are spawned on first use, before the timed loop of the benchmark that
// asks, and shared from then on until static destruction kills and reaps them. The cmd, env, cwd
// and exe wrappers go through by_pid or by_handle, so one accessor is measured with both kinds of
// identity. The program is also its own large child: it starts itself again with a flag that main
// must see before the benchmarks start.
extern char** environ;

namespace {

namespace v2 = kintral::process::v2;
namespace ext = kintral::process::v2::ext;

constexpr char sleeper_flag[] = "--sleep-with-padding";

// A sleeping child with a command line and environment of ordinary size,
// or this program sleeping with a command line of 1 MiB (16 arguments of
// 64 KiB; one argument may hold 128 KiB at most).
struct target_process {
    pid_t pid = 0;
    int pidfd = -1;
    explicit target_process(bool large = false) {
        std::vector<std::string> words{"/bin/sleep", "100000"};
        if (large) {
            // The link is resolved in the spawned child, which still runs this program's image
            // before its exec, so it leads back to this binary and to the flag test in main.
            words = {"/proc/self/exe", sleeper_flag};
            // 65535 characters and the terminating null make 64 KiB, and 16 of them 1 MiB. With
            // the two words before them the child has 18 arguments, the number BM_LargeCmdByPid
            // checks.
            words.insert(words.end(), 16, std::string(65535, 'x'));
        }
        std::vector<char*> argv;
        // The pointers lead into the strings of words, so words may not change or go away before
        // posix_spawn has returned.
        for (std::string& word : words) argv.push_back(word.data());
        argv.push_back(nullptr);
        posix_spawn(&pid, argv[0], nullptr, nullptr, argv.data(), environ);
        pidfd = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0u));
        usleep(100000);  // its exec has finished
    }
    // The kill comes first because waitpid would otherwise block on a child that is still
    // sleeping. Until waitpid reaps it, the child's pid cannot be given to another process.
    ~target_process() {
        ::kill(pid, SIGKILL);
        ::waitpid(pid, nullptr, 0);
        ::close(pidfd);
    }
    std::string path(const char* leaf) const { return "/proc/" + std::to_string(pid) + "/" + leaf; }
};

// Started by the first caller and shared by the later ones. Callers fetch it before their loop,
// which keeps the spawn and the 100 ms wait out of the timing.
const target_process& target() {
    static const target_process process;
    return process;
}

// A static of its own, so the 1 MiB child is not started unless a benchmark of the large command
// line runs.
const target_process& large_target() {
    static const target_process process(true);
    return process;
}

void bare_read(benchmark::State& state, const char* leaf) {
    const std::string path = target().path(leaf);
    char buffer[16384];
    for (auto _ : state) {
        const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
        ssize_t total = 0;
        // A read may give less than the file holds, so it repeats until 0 (the end) or a negative
        // count (an error). The last, empty read is part of the measured cost.
        for (ssize_t count; (count = ::read(fd, buffer, sizeof buffer)) > 0;) total += count;
        ::close(fd);
        benchmark::DoNotOptimize(total);
    }
}

// The 1 MiB command line in one read into a buffer that holds it.
void BM_BareLargeCmdline(benchmark::State& state) {
    const std::string path = large_target().path("cmdline");
    // 2 MiB, where the command line takes 1048612 bytes: 16 times 65536, 15 for the path and 21
    // for the flag, nulls included.
    std::vector<char> buffer(2 << 20);
    for (auto _ : state) {
        const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
        benchmark::DoNotOptimize(::read(fd, buffer.data(), buffer.size()));
        ::close(fd);
    }
}

void BM_LargeCmdByPid(benchmark::State& state) {
    const auto pid = static_cast<v2::pid_type>(large_target().pid);
    for (auto _ : state) {
        const v2::shell line = ext::cmd(pid);
        // A truncated command line would look fast, so the count is checked on each pass: 2
        // leading words and 16 of padding.
        if (line.argc() != 18) state.SkipWithError("not the whole command line");
        benchmark::DoNotOptimize(line.argv());
    }
}

void bare_readlink(benchmark::State& state, const char* leaf) {
    const std::string path = target().path(leaf);
    char buffer[4096];
    // readlink adds no terminating null; just the returned length is used here, so none is needed.
    for (auto _ : state) benchmark::DoNotOptimize(::readlink(path.c_str(), buffer, sizeof buffer));
}

void BM_BareCmdline(benchmark::State& state) { bare_read(state, "cmdline"); }
void BM_BareEnviron(benchmark::State& state) { bare_read(state, "environ"); }
void BM_BareCwd(benchmark::State& state) { bare_readlink(state, "cwd"); }
void BM_BareExe(benchmark::State& state) { bare_readlink(state, "exe"); }

// Access is called with the target and an error code that is new on each pass, so an earlier
// failure cannot show up in a later check.
template <class Access>
void by_pid(benchmark::State& state, Access access) {
    const auto pid = static_cast<v2::pid_type>(target().pid);
    for (auto _ : state) {
        kintral::system::error_code ec;
        benchmark::DoNotOptimize(access(pid, ec));
        if (ec) state.SkipWithError(ec.what().c_str());
    }
}

template <class Access>
void by_handle(benchmark::State& state, Access access) {
    // The descriptor is borrowed from the shared target, whose destructor closes it.
    const v2::native_handle_type handle = target().pidfd;
    for (auto _ : state) {
        kintral::system::error_code ec;
        benchmark::DoNotOptimize(access(handle, ec));
        if (ec) state.SkipWithError(ec.what().c_str());
    }
}

// An overloaded function's name cannot be deduced as a template argument, so generic lambdas stand
// in for the ext functions. The type of target, pid_type or native_handle_type, then picks the
// overload.
auto cmd = [](auto target, kintral::system::error_code& ec) { return ext::cmd(target, ec); };
auto env = [](auto target, kintral::system::error_code& ec) { return ext::env(target, ec); };
auto cwd = [](auto target, kintral::system::error_code& ec) { return ext::cwd(target, ec); };
auto exe = [](auto target, kintral::system::error_code& ec) { return ext::exe(target, ec); };

void BM_CmdByPid(benchmark::State& state) { by_pid(state, cmd); }
void BM_CmdByHandle(benchmark::State& state) { by_handle(state, cmd); }
void BM_EnvByPid(benchmark::State& state) { by_pid(state, env); }
void BM_EnvByHandle(benchmark::State& state) { by_handle(state, env); }
void BM_CwdByPid(benchmark::State& state) { by_pid(state, cwd); }
void BM_CwdByHandle(benchmark::State& state) { by_handle(state, cwd); }
void BM_ExeByPid(benchmark::State& state) { by_pid(state, exe); }
void BM_ExeByHandle(benchmark::State& state) { by_handle(state, exe); }

}  // namespace

BENCHMARK(BM_BareLargeCmdline)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_LargeCmdByPid)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_BareCmdline);
BENCHMARK(BM_CmdByPid);
BENCHMARK(BM_CmdByHandle);
BENCHMARK(BM_BareEnviron);
BENCHMARK(BM_EnvByPid);
BENCHMARK(BM_EnvByHandle);
BENCHMARK(BM_BareCwd);
BENCHMARK(BM_CwdByPid);
BENCHMARK(BM_CwdByHandle);
BENCHMARK(BM_BareExe);
BENCHMARK(BM_ExeByPid);
BENCHMARK(BM_ExeByHandle);

int main(int argc, char** argv) {
    // Without this test before the benchmarks, the large child would run them itself and spawn
    // further children.
    if (argc > 1 && std::string(argv[1]) == sleeper_flag) {
        ::pause();  // until the benchmark kills it
        return 0;
    }
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
