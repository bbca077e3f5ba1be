// symbolize of a 32-frame trace of this program beside binutils'
// `addr2line -f -C -i` on the same addresses of the same binary: warm (the
// module already read), and addr2line started once per trace, as a program
// that symbolizes by running it does; and a first call (everything read
// anew: changing the debug directories drops what was read) over the whole
// stack, this program's modules and the C library's.
#include <fcntl.h>
#include <link.h>
#include <malloc.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include <kintral/stacktrace/symbols.hpp>
#include <kintral/stacktrace/this_thread_frames.hpp>

extern char** environ;

namespace {

constexpr unsigned trace_frames = 32;

// Frames of a recursion in this program, all of them its own functions.
[[gnu::noinline]] unsigned recurse(int depth, const void** frames) {
    if (depth == 0) return kintral::stacktrace::detail::this_thread_frames::collect(frames, trace_frames, 1);
    const unsigned count = recurse(depth - 1, frames);
    benchmark::ClobberMemory();  // a real call level each time
    return count;
}

std::vector<const void*> program_trace() {
    std::vector<const void*> frames(trace_frames);
    frames.resize(recurse(trace_frames + 4, frames.data()));
    return frames;
}

std::uintptr_t program_base() {
    std::uintptr_t base = 0;
    dl_iterate_phdr(
        [](dl_phdr_info* info, std::size_t, void* data) {
            *static_cast<std::uintptr_t*>(data) = info->dlpi_addr;  // the first module is the program
            return 1;
        },
        &base);
    return base;
}

void BM_SymbolizeWarm(benchmark::State& state) {
    const std::vector<const void*> trace = program_trace();
    // What reading the modules keeps on the heap (the files themselves are mapped).
    kintral::stacktrace::set_debug_directories({"/usr/lib/debug"});
    const std::size_t heap_before = mallinfo2().uordblks;
    kintral::stacktrace::symbolize(trace.data(), trace.size());
    state.counters["cache_heap_KiB"] = static_cast<double>(mallinfo2().uordblks - heap_before) / 1024.0;
    for (auto _ : state) benchmark::DoNotOptimize(kintral::stacktrace::symbolize(trace.data(), trace.size()));
    state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(trace.size()));
    state.counters["frames"] = static_cast<double>(trace.size());
}

// The whole stack, down through main into the C library, whose separate
// debug file (where libc6-dbg is installed: 4.1 MB) is larger than any of
// the project's test programs (at most 2.5 MB, with their debug information).
std::vector<const void*> whole_stack() {
    std::vector<const void*> frames(128);
    frames.resize(kintral::stacktrace::detail::this_thread_frames::collect(frames.data(), 128, 1));
    return frames;
}

void symbolize_first(benchmark::State& state, const std::vector<const void*>& trace) {
    state.counters["frames"] = static_cast<double>(trace.size());
    for (auto _ : state) {
        kintral::stacktrace::set_debug_directories({"/usr/lib/debug"});  // drops every module's data
        benchmark::DoNotOptimize(kintral::stacktrace::symbolize(trace.data(), trace.size()));
    }
    state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(trace.size()));
}

// This program's own frames: its module read anew.
void BM_SymbolizeFirst(benchmark::State& state) { symbolize_first(state, program_trace()); }
// Down into the C library too: with libc6-dbg, its compressed debug file.
void BM_SymbolizeFirstWithCLibrary(benchmark::State& state) { symbolize_first(state, whole_stack()); }

void BM_Addr2line(benchmark::State& state) {
    const std::vector<const void*> trace = program_trace();
    char program[4096];
    const ssize_t length = readlink("/proc/self/exe", program, sizeof program - 1);
    if (length <= 0) {
        state.SkipWithError("no /proc/self/exe");
        return;
    }
    program[length] = '\0';
    std::vector<std::string> words = {"addr2line", "-f", "-C", "-i", "-e", program};
    const std::uintptr_t base = program_base();
    for (const void* frame : trace) {
        char offset[32];
        std::snprintf(offset, sizeof offset, "0x%zx", reinterpret_cast<std::uintptr_t>(frame) - base - 1);
        words.emplace_back(offset);
    }
    std::vector<char*> argv;
    for (std::string& word : words) argv.push_back(word.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    for (auto _ : state) {
        pid_t child = 0;
        if (posix_spawnp(&child, "addr2line", &actions, nullptr, argv.data(), environ) != 0) {
            state.SkipWithError("addr2line could not be started");
            break;
        }
        int status = 0;
        waitpid(child, &status, 0);
    }
    posix_spawn_file_actions_destroy(&actions);
    state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(trace.size()));
}

BENCHMARK(BM_SymbolizeWarm);
BENCHMARK(BM_SymbolizeFirst)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SymbolizeFirstWithCLibrary)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Addr2line)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
