// Spawn and wait of /bin/true through v2::command beside posix_spawn and
// waitpid, from this small process and from one with 2 GiB of touched
// memory (a spawn that copied the parent's memory would slow with it), and
// output() of 100 MiB through a pipe. Python's subprocess.run for the same
// program: `python3 -m timeit -s 'import subprocess' 'subprocess.run(["/bin/true"])'`.
#include <spawn.h>
#include <sys/mman.h>
#include <sys/wait.h>

#include <cstring>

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
void BM_PosixSpawnWait(benchmark::State& state) { spawn_and_wait_posix(state); }

void BM_CommandSpawnWaitLargeParent(benchmark::State& state) {
    touch_two_gibibytes();
    spawn_and_wait_command(state);
}

void BM_PosixSpawnWaitLargeParent(benchmark::State& state) {
    touch_two_gibibytes();
    spawn_and_wait_posix(state);
}

void BM_Output100MiB(benchmark::State& state) {
    v2::command program("head");
    program.args({"-c", "104857600", "/dev/zero"});
    for (auto _ : state) {
        const v2::output o = program.output();
        if (o.out.size() != 104857600) state.SkipWithError("short output");
    }
    state.SetBytesProcessed(state.iterations() * 104857600);
}

BENCHMARK(BM_CommandSpawnWait)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_PosixSpawnWait)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Output100MiB)->Unit(benchmark::kMillisecond)->UseRealTime();
// Last: the large parent's memory stays until the end.
BENCHMARK(BM_CommandSpawnWaitLargeParent)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_PosixSpawnWaitLargeParent)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
