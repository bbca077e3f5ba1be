// Frame collection: the calling thread's return addresses into a caller's array.
#pragma once

#include <kintral/stacktrace/export.hpp>

namespace kintral::stacktrace::detail {

struct this_thread_frames {
    // Writes at most `max_frames_count` return addresses, innermost first,
    // leaving out the `skip` innermost frames (the first of which is
    // collect's own), and returns how many it wrote (never more than 65535).
    // Linux: a frame that a signal interrupted is given as its pc plus one,
    // like a return address, so that looking each address up less one
    // names the instruction that was interrupted.
    // Allocates nothing and never throws; entries past the count are not
    // touched.
    KINTRAL_STACKTRACE_DUMP_DECL static unsigned int collect(const void** out_frames,
                                                             unsigned int max_frames_count,
                                                             unsigned int skip) noexcept;
};

// Writing a trace to a file or handle is not offered on this platform: both
// write nothing and return 0.
KINTRAL_STACKTRACE_DUMP_DECL unsigned int dump(const char* file, const void* const* frames,
                                               unsigned int frames_count) noexcept;
KINTRAL_STACKTRACE_DUMP_DECL unsigned int dump(void* file_handle, const void* const* frames,
                                               unsigned int frames_count) noexcept;

}  // namespace kintral::stacktrace::detail
