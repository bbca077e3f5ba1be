// Frame collection on Windows: one call of RtlCaptureStackBackTrace, whose
// first frame, and so the first one skipped, is collect's own.
#include <windows.h>

#include <kintral/stacktrace/this_thread_frames.hpp>

namespace kintral::stacktrace::detail {

unsigned int this_thread_frames::collect(const void** out_frames, unsigned int max_frames_count,
                                         unsigned int skip) noexcept {
    return RtlCaptureStackBackTrace(skip, max_frames_count, const_cast<void**>(out_frames), nullptr);
}

}  // namespace kintral::stacktrace::detail
