// symbolize beside the tools people run for the same answers, all by wall
// time in one run:
// - addresses not seen before in a module already read (the C library, with
//   its separate debug file where libc6-dbg is installed), one a call,
//   beside llvm-symbolizer kept running and fed the same addresses on its
//   standard input, the fastest peer for a stream of lookups;
// - the same 32-frame trace again (the answers kept);
// - a first call (everything read anew: changing the debug directories drops
//   what was read), over this program's frames and over the whole stack;
// - binutils' addr2line, elfutils' eu-addr2line and llvm-symbolizer, each
//   started once per trace of this program as a program that symbolizes by
//   running one does, timed as whole processes.
#include <fcntl.h>
#include <link.h>
#include <malloc.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <optional>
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

void BM_SymbolizeCachedRepeat(benchmark::State& state) {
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

std::string program_path() {
    char program[4096];
    const ssize_t length = readlink("/proc/self/exe", program, sizeof program - 1);
    return length > 0 ? std::string(program, static_cast<std::size_t>(length)) : std::string();
}

// Runs `words` plus the program's offsets of `trace` (each less one, the
// call itself) as a whole process per iteration, its output dropped.
void run_per_trace(benchmark::State& state, std::vector<std::string> words) {
    const std::vector<const void*> trace = program_trace();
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
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    for (auto _ : state) {
        pid_t child = 0;
        int status = 0;
        if (posix_spawnp(&child, argv[0], &actions, nullptr, argv.data(), environ) != 0 ||
            waitpid(child, &status, 0) != child || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
            state.SkipWithError((words[0] + " could not be run").c_str());
            break;
        }
    }
    posix_spawn_file_actions_destroy(&actions);
    state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(trace.size()));
    state.counters["frames"] = static_cast<double>(trace.size());
}

void BM_Addr2line(benchmark::State& state) {
    run_per_trace(state, {"addr2line", "-f", "-C", "-i", "-e", program_path()});
}
void BM_EuAddr2line(benchmark::State& state) {
    run_per_trace(state, {"eu-addr2line", "-f", "-C", "-i", "-e", program_path()});
}
void BM_LlvmSymbolizer(benchmark::State& state) {
    run_per_trace(state, {"llvm-symbolizer-14", "--inlining", "--demangle", "--obj=" + program_path()});
}

// The C library's executable segment: where it lies, its path and its bias.
struct code_segment {
    std::string path;
    std::uintptr_t bias = 0;
    std::uintptr_t start = 0;
    std::uintptr_t end = 0;
};

std::optional<code_segment> c_library_code() {
    code_segment found;
    dl_iterate_phdr(
        [](dl_phdr_info* info, std::size_t, void* data) {
            if (info->dlpi_name == nullptr || std::strstr(info->dlpi_name, "/libc.so.6") == nullptr) return 0;
            auto& segment = *static_cast<code_segment*>(data);
            for (ElfW(Half) i = 0; i < info->dlpi_phnum; ++i) {
                const ElfW(Phdr)& header = info->dlpi_phdr[i];
                if (header.p_type == PT_LOAD && (header.p_flags & PF_X) != 0) {
                    segment.path = info->dlpi_name;
                    segment.bias = info->dlpi_addr;
                    segment.start = info->dlpi_addr + header.p_vaddr;
                    segment.end = segment.start + header.p_memsz;
                }
            }
            return 1;
        },
        &found);
    if (found.path.empty()) return std::nullopt;
    return found;
}

// Addresses spread over the C library's code, more of them than symbolize
// keeps answers for, so that no lookup is answered from what it kept.
std::vector<const void*> fresh_addresses(const code_segment& code) {
    std::vector<const void*> addresses;
    for (std::uintptr_t at = code.start + 16; at < code.end && addresses.size() < 40000; at += 37) {
        addresses.push_back(reinterpret_cast<const void*>(at));
    }
    return addresses;
}

void BM_SymbolizeNewAddresses(benchmark::State& state) {
    const std::optional<code_segment> code = c_library_code();
    if (!code) {
        state.SkipWithError("no C library found");
        return;
    }
    const std::vector<const void*> addresses = fresh_addresses(*code);
    kintral::stacktrace::set_debug_directories({"/usr/lib/debug"});
    kintral::stacktrace::symbolize(addresses.data(), 1);  // the module read: what is timed is the lookup
    std::size_t next = 1;
    for (auto _ : state) {
        benchmark::DoNotOptimize(kintral::stacktrace::symbolize(&addresses[next], 1));
        next = next + 1 == addresses.size() ? 0 : next + 1;
    }
    state.SetItemsProcessed(state.iterations());
}

// llvm-symbolizer started once, the C library's addresses written to it one
// at a time and each answer read back, as a program that keeps it running
// for a stream of lookups does.
void BM_LlvmSymbolizerKeptRunning(benchmark::State& state) {
    const std::optional<code_segment> code = c_library_code();
    if (!code) {
        state.SkipWithError("no C library found");
        return;
    }
    const std::vector<const void*> addresses = fresh_addresses(*code);
    int to_child[2], from_child[2];
    if (pipe2(to_child, O_CLOEXEC) != 0 || pipe2(from_child, O_CLOEXEC) != 0) {
        state.SkipWithError("no pipes");
        return;
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, to_child[0], 0);
    posix_spawn_file_actions_adddup2(&actions, from_child[1], 1);
    std::string object = "--obj=" + code->path;
    char name[] = "llvm-symbolizer-14", inlining[] = "--inlining", demangle[] = "--demangle";
    char* argv[] = {name, inlining, demangle, object.data(), nullptr};
    pid_t child = 0;
    const bool started = posix_spawnp(&child, name, &actions, nullptr, argv, environ) == 0;
    posix_spawn_file_actions_destroy(&actions);
    close(to_child[0]);
    close(from_child[1]);
    std::FILE* answers = fdopen(from_child[0], "r");
    char line[8192];
    // One address asked and its answer read to the empty line that ends it.
    auto ask = [&](const void* address) {
        char question[32];
        const int length = std::snprintf(question, sizeof question, "0x%zx\n",
                                         reinterpret_cast<std::uintptr_t>(address) - code->bias - 1);
        if (write(to_child[1], question, static_cast<std::size_t>(length)) != length) return false;
        while (std::fgets(line, sizeof line, answers) != nullptr) {
            if (line[0] == '\n') return true;
        }
        return false;
    };
    if (!started || answers == nullptr || !ask(addresses[0])) {
        state.SkipWithError("llvm-symbolizer-14 could not be run");
    } else {
        std::size_t next = 1;
        for (auto _ : state) {
            if (!ask(addresses[next])) {
                state.SkipWithError("llvm-symbolizer-14 stopped answering");
                break;
            }
            next = next + 1 == addresses.size() ? 0 : next + 1;
        }
        state.SetItemsProcessed(state.iterations());
    }
    close(to_child[1]);
    if (answers != nullptr) std::fclose(answers);
    if (started) waitpid(child, nullptr, 0);
}

BENCHMARK(BM_SymbolizeNewAddresses)->UseRealTime();
BENCHMARK(BM_LlvmSymbolizerKeptRunning)->UseRealTime();
BENCHMARK(BM_SymbolizeCachedRepeat)->UseRealTime();
BENCHMARK(BM_SymbolizeFirst)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_SymbolizeFirstWithCLibrary)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Addr2line)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_EuAddr2line)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_LlvmSymbolizer)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
