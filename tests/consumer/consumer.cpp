// A program that uses kintral as a user would, built outside kintral's tree:
// it lists processes, reads its own parent, collects frames, and prints the
// trace of a caught exception, and checks what it got.
#include <cstdio>
#include <stdexcept>

#include <kintral/process/v2/pid.hpp>
#include <kintral/stacktrace/from_exception.hpp>
#include <kintral/stacktrace/this_thread_frames.hpp>

namespace v2 = kintral::process::v2;

[[gnu::noinline]] void fail() { throw std::runtime_error("consumer failure"); }

int main() {
    const auto pids = v2::all_pids();
    const v2::pid_type parent = v2::parent_pid(v2::current_pid());
    const void* frames[16];
    const unsigned int collected = kintral::stacktrace::detail::this_thread_frames::collect(frames, 16, 0);
    const void* const* trace = nullptr;
    try {
        fail();
    } catch (const std::exception&) {
        trace = static_cast<const void* const*>(kintral_stacktrace_impl_current_exception_stacktrace());
    }
    unsigned int traced = 0;
    while (trace != nullptr && trace[traced] != nullptr) ++traced;
    std::printf("processes %zu, parent %lu, frames %u, trace of %u frames\n", pids.size(),
                static_cast<unsigned long>(parent), collected, traced);
    const bool sound = !pids.empty() && parent != v2::no_parent_pid && collected >= 2 && traced >= 2;
    if (!sound) std::printf("consumer: something is missing\n");
    return sound ? 0 : 1;
}
