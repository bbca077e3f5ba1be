// Spawn and wait of /bin/true through v2::command beside posix_spawn and
// waitpid, from this small process and from one with 2 GiB of touched
// memory (a spawn that copied the parent's memory would slow with it), and
// output() of 100 MiB through a pipe. Python's subprocess.run for the same
// program: `python3 -m timeit -s 'import subprocess' 'subprocess.run(["/bin/true"])'`.
#include <signal.h>
#include <spawn.h>
#include <sys/mman.h>
#include <sys/wait.h>

#include <cstring>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include <kintral/process/v2/command.hpp>

extern char** environ;

namespace {

namespace v2 = kintral::process::v2;

void spawn_and_wait_command(benchmark::State& state) {
    v2::command program("/bin/true");
    for (auto _ : state) {
        if (program.status() != 0) state.SkipWithError("/bin/true failed");
    }
}

void spawn_and_wait_posix(benchmark::State& state) {
    char program[] = "/bin/true";
    char* argv[] = {program, nullptr};
    for (auto _ : state) {
        pid_t child = 0;
        if (posix_spawn(&child, program, nullptr, nullptr, argv, environ) != 0) {
            state.SkipWithError("posix_spawn failed");
            break;
        }
        int status = 0;
        waitpid(child, &status, 0);
    }
}

// 2 GiB of this process's memory, every page written, kept to the end.
void touch_two_gibibytes() {
    static void* memory = [] {
        const std::size_t size = std::size_t{2} << 30;
        void* block = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (block != MAP_FAILED) std::memset(block, 1, size);
        return block;
    }();
    benchmark::DoNotOptimize(memory);
}

void BM_CommandSpawnWait(benchmark::State& state) { spawn_and_wait_command(state); }

// The same with a group of its own, and with the end tied to this process's
// (started from the library's lasting thread).
void BM_CommandSpawnWaitNewGroup(benchmark::State& state) {
    v2::command program("/bin/true");
    program.new_process_group();
    for (auto _ : state) {
        if (program.status() != 0) state.SkipWithError("/bin/true failed");
    }
}
void BM_CommandSpawnWaitEndWithParent(benchmark::State& state) {
    v2::command program("/bin/true");
    program.end_with_parent();
    for (auto _ : state) {
        if (program.status() != 0) state.SkipWithError("/bin/true failed");
    }
}
void BM_PosixSpawnWait(benchmark::State& state) { spawn_and_wait_posix(state); }

void BM_CommandSpawnWaitLargeParent(benchmark::State& state) {
    touch_two_gibibytes();
    spawn_and_wait_command(state);
}

void BM_PosixSpawnWaitLargeParent(benchmark::State& state) {
    touch_two_gibibytes();
    spawn_and_wait_posix(state);
}

// 100 MiB through output(), from a writer of 1 MiB blocks (dd) and of small
// ones (head); beside them, the same pipe read and thrown away, which is
// what the writer alone allows.
v2::command command_of(const std::vector<std::string>& words) {
    v2::command program(words[0]);
    for (std::size_t i = 1; i < words.size(); ++i) program.arg(words[i]);
    return program;
}

void output_of(benchmark::State& state, const std::vector<std::string>& words) {
    v2::command program = command_of(words);
    for (auto _ : state) {
        const v2::output o = program.output();
        if (o.out.size() != 104857600) state.SkipWithError("short output");
    }
    state.SetBytesProcessed(state.iterations() * 104857600);
}

void read_and_drop(benchmark::State& state, const std::vector<std::string>& words) {
    v2::command program = command_of(words);
    std::string buffer(1 << 20, '\0');
    for (auto _ : state) {
        v2::child ch = program.stdout_to(v2::stdio::pipe()).spawn();
        kintral::system::error_code ec;
        while (ch.stdout_pipe().read_some(buffer.data(), buffer.size(), ec) != 0) {
        }
        ch.wait();
    }
    state.SetBytesProcessed(state.iterations() * 104857600);
}

const std::vector<std::string> dd_words = {"dd", "if=/dev/zero", "bs=1M", "count=100", "status=none"};
const std::vector<std::string> head_words = {"head", "-c", "104857600", "/dev/zero"};

void BM_Output100MiB_Dd(benchmark::State& state) { output_of(state, dd_words); }
void BM_Output100MiB_Head(benchmark::State& state) { output_of(state, head_words); }
void BM_PipeDropped100MiB_Dd(benchmark::State& state) { read_and_drop(state, dd_words); }
void BM_PipeDropped100MiB_Head(benchmark::State& state) { read_and_drop(state, head_words); }

// A spawn with 2,000 children released while they ran (each reaped by id
// later; a sweep looks at a few per spawn), and one whose command made
// 20,000 environment changes after env_clear.
void BM_CommandSpawnWaitWith2000Released(benchmark::State& state) {
    std::vector<pid_t> released;
    for (int i = 0; i < 2000; ++i) released.push_back(static_cast<pid_t>(v2::command("sleep").arg("600").spawn().id()));
    spawn_and_wait_command(state);
    for (pid_t id : released) kill(id, SIGKILL);
    for (int i = 0; i < 100; ++i) v2::command("true").status();  // the sweeps reap them
}

void BM_CommandWith20000Variables(benchmark::State& state) {
    for (auto _ : state) {
        v2::command c("true");
        c.env_clear();
        for (int i = 0; i < 20000; ++i) {
            std::string name = "V";
            name += std::to_string(i);
            c.env(name, "value");
        }
        benchmark::DoNotOptimize(c.status());
    }
}

BENCHMARK(BM_CommandSpawnWait)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_CommandSpawnWaitNewGroup)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_CommandSpawnWaitEndWithParent)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_CommandSpawnWaitWith2000Released)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_CommandWith20000Variables)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_PosixSpawnWait)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Output100MiB_Dd)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Output100MiB_Head)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_PipeDropped100MiB_Dd)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_PipeDropped100MiB_Head)->Unit(benchmark::kMillisecond)->UseRealTime();
// Last: the large parent's memory stays until the end.
BENCHMARK(BM_CommandSpawnWaitLargeParent)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_PosixSpawnWaitLargeParent)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
