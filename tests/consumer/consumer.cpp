// A program that uses kintral as a user would, built outside kintral's tree:
// it lists processes, reads its own parent, collects frames, and prints the
// trace of a caught exception under a crash handler, compresses and restores a text with the
// delivered bzip2, and checks what it got.
#include <bzlib.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <stdexcept>

#include <kintral/process/v2/pid.hpp>
#include <kintral/stacktrace/crash.hpp>
#include <kintral/stacktrace/from_exception.hpp>
#include <kintral/stacktrace/symbols.hpp>
#include <kintral/stacktrace/this_thread_frames.hpp>

namespace v2 = kintral::process::v2;

[[gnu::noinline]] void fail() { throw std::runtime_error("consumer failure"); }

// True when `frame` lies in fail's code, which is far shorter than this.
bool in_fail(const void* frame) {
    const auto* start = reinterpret_cast<const char*>(&fail);
    const auto* address = static_cast<const char*>(frame);
    return address > start && address < start + 512;
}

// True when bzip2 1.0.8 compresses a text and gives it back unchanged.
bool bzip2_round_trip() {
    char text[] = "kintral consumer, kintral consumer, kintral consumer";
    char compressed[256];
    unsigned int compressed_size = sizeof compressed;
    if (BZ2_bzBuffToBuffCompress(compressed, &compressed_size, text, sizeof text, 9, 0, 0) != BZ_OK)
        return false;
    char restored[sizeof text];
    unsigned int restored_size = sizeof restored;
    if (BZ2_bzBuffToBuffDecompress(restored, &restored_size, compressed, compressed_size, 0, 0) != BZ_OK)
        return false;
    return restored_size == sizeof text && std::memcmp(restored, text, sizeof text) == 0 &&
           std::strncmp(BZ2_bzlibVersion(), "1.0.8", 5) == 0;
}

int main() {
    kintral::stacktrace::install_crash_handler();  // a report, should anything below crash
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
    const bool thrower_first = traced > 0 && in_fail(trace[0]);
    const auto symbolized = kintral::stacktrace::symbolize(trace, traced);
    const bool thrower_named = std::any_of(symbolized.begin(), symbolized.end(), [](const auto& f) {
        return f.function.find("fail") != std::string::npos;
    });
    const bool bzip2_sound = bzip2_round_trip();
    std::printf("processes %zu, parent %lu, frames %u, trace of %u frames%s, %zu symbolized%s, bzip2 %s %s\n",
                pids.size(), static_cast<unsigned long>(parent), collected, traced,
                thrower_first ? " from the throwing function" : "", symbolized.size(),
                thrower_named ? " naming the thrower" : "", BZ2_bzlibVersion(), bzip2_sound ? "round trip" : "FAILED");
#if defined(_WIN32) && defined(__x86_64__)
    const bool thrower_first_expected = false;  // x86-64 Windows traces start inside exception dispatch
#else
    const bool thrower_first_expected = true;
#endif
#if defined(_WIN32)
    const bool thrower_named_expected = false;  // built without debug information: DbgHelp sees exports only
#else
    const bool thrower_named_expected = true;  // the symbol table names it
#endif
    const bool sound = !pids.empty() && parent != v2::no_parent_pid && collected >= 2 && traced >= 2 &&
                       (thrower_first || !thrower_first_expected) && symbolized.size() >= traced &&
                       (thrower_named || !thrower_named_expected) && bzip2_sound;
    if (!sound) std::printf("consumer: something is missing\n");
    return sound ? 0 : 1;
}
