// The current thread's stack, each frame named.
#include <cstdio>

#include <kintral/stacktrace/symbols.hpp>
#include <kintral/stacktrace/this_thread_frames.hpp>

[[gnu::noinline]] void report() {
    const void* frames[64];
    unsigned count = kintral::stacktrace::detail::this_thread_frames::collect(frames, 64, 1);  // 1: leave out collect itself
    std::fputs(kintral::stacktrace::to_string(frames, count).c_str(), stdout);
}

int main() { report(); }
