// The helper program that tests start as a real child process. Its first
// argument names its job:
//   sleep         stays alive until it is ended
//   exit N        exits at once with status N
//   tick PATH     writes a growing counter into PATH every few milliseconds
// and the platform's own jobs (test_child_linux.cpp, test_child_windows.cpp).
#include <chrono>
#include <cstdio>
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

}  // namespace

int main(int argc, char** argv) {
    kintral::test::announce_started();
    if (argc < 2) return kintral::test::child_usage_status;
    const char* job = argv[1];
    if (std::strcmp(job, "sleep") == 0) sleep_forever();
    if (std::strcmp(job, "exit") == 0 && argc == 3) return std::atoi(argv[2]);
    if (std::strcmp(job, "tick") == 0 && argc == 3) tick(argv[2]);
    return kintral::test::run_platform_job(argc, argv);
}
