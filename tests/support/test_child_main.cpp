// The helper program that tests start as a real child process. Its first
// argument names its job:
//   sleep         stays alive until it is ended
//   exit N        exits at once with status N
//   tick PATH     writes a growing counter into PATH every few milliseconds
//   threads N     runs N threads in all, then stays alive
//   memory MIB    touches MIB mebibytes, then stays alive
//   spin MS       spends MS milliseconds of CPU time, then stays alive
// and the platform's own jobs (test_child_linux.cpp, test_child_windows.cpp).
#include <chrono>
#include <cstdio>
#include <ctime>
#include <cstdlib>
#include <cstring>
#include <thread>

#include "test_child.hpp"

namespace {

[[noreturn]] void sleep_forever() {
    for (;;) std::this_thread::sleep_for(std::chrono::seconds(1));
}

[[noreturn]] void tick(const char* path) {
    for (unsigned long count = 0;; ++count) {
        if (std::FILE* file = std::fopen(path, "w")) {
            std::fprintf(file, "%lu\n", count);
            std::fclose(file);
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
}

[[noreturn]] void with_threads(int count) {
    for (int i = 1; i < count; ++i) std::thread(sleep_forever).detach();
    sleep_forever();
}

[[noreturn]] void with_memory(long mebibytes) {
    const std::size_t size = static_cast<std::size_t>(mebibytes) << 20;
    auto* block = static_cast<volatile char*>(std::malloc(size));
    for (std::size_t i = 0; block != nullptr && i < size; i += 4096) block[i] = 1;  // every page touched
    sleep_forever();
}

[[noreturn]] void spin(long milliseconds) {
    const std::clock_t until = std::clock() + static_cast<std::clock_t>(milliseconds) * CLOCKS_PER_SEC / 1000;
    volatile unsigned long sink = 0;
    while (std::clock() < until) {
        for (unsigned long i = 0; i < 1000000; ++i) sink = sink + i;
    }
    sleep_forever();
}

}  // namespace

int main(int argc, char** argv) {
    kintral::test::announce_started();
    if (argc < 2) return kintral::test::child_usage_status;
    const char* job = argv[1];
    if (std::strcmp(job, "sleep") == 0) sleep_forever();
    if (std::strcmp(job, "exit") == 0 && argc == 3) return std::atoi(argv[2]);
    if (std::strcmp(job, "tick") == 0 && argc == 3) tick(argv[2]);
    if (std::strcmp(job, "threads") == 0 && argc == 3) with_threads(std::atoi(argv[2]));
    if (std::strcmp(job, "memory") == 0 && argc == 3) with_memory(std::atol(argv[2]));
    if (std::strcmp(job, "spin") == 0 && argc == 3) spin(std::atol(argv[2]));
    return kintral::test::run_platform_job(argc, argv);
}
