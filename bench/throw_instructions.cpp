// A fixed number of throws from a given depth, for counting instructions
// with callgrind (bench/throw_instructions.sh): time is too noisy on shared
// machines to tell a few per cent.
//   throw_instructions DEPTH CAPTURE(0|1) COUNT
#include <cstdio>
#include <cstdlib>

struct bench_error {
    int depth;
};

[[gnu::noinline]] void throw_from(int depth) {
    if (depth > 0) {
        throw_from(depth - 1);
        asm volatile("" ::: "memory");  // a real call level each time
        return;
    }
    throw bench_error{depth};
}

// Present when the capture library is linked in.
extern "C" bool* kintral_stacktrace_impl_ref_capture_stacktraces_at_throw() __attribute__((weak));

int main(int argc, char** argv) {
    if (argc != 4) return 2;
    const int depth = std::atoi(argv[1]);
    if (kintral_stacktrace_impl_ref_capture_stacktraces_at_throw != nullptr) {
        *kintral_stacktrace_impl_ref_capture_stacktraces_at_throw() = argv[2][0] == '1';
    }
    const int count = std::atoi(argv[3]);
    int caught = 0;
    for (int i = 0; i < count; ++i) {
        try {
            throw_from(depth);
        } catch (const bench_error& e) {
            caught += 1 + e.depth;
        }
    }
    std::printf("%d\n", caught);
}
