// Frame collection on Linux through the unwinder's _Unwind_Backtrace. The
// first frame that it reports, and so the first one skipped, is collect's own.
#include <unwind.h>

#include <kintral/stacktrace/this_thread_frames.hpp>

namespace kintral::stacktrace::detail {

namespace {

// At most as many frames as a 16-bit count can tell, as on Windows.
constexpr unsigned int max_reported_frames = 65535;

struct walk {
    const void** out;
    unsigned int capacity;
    unsigned int skip;
    unsigned int written;
};

_Unwind_Reason_Code visit_frame(_Unwind_Context* context, void* argument) {
    auto& state = *static_cast<walk*>(argument);
    const auto address = _Unwind_GetIP(context);
    if (address == 0) return _URC_END_OF_STACK;  // the outermost frame
    if (state.skip > 0) {
        --state.skip;
        return _URC_NO_REASON;
    }
    if (state.written == state.capacity) return _URC_END_OF_STACK;
    state.out[state.written++] = reinterpret_cast<const void*>(address);
    return _URC_NO_REASON;
}

}  // namespace

unsigned int this_thread_frames::collect(const void** out_frames, unsigned int max_frames_count,
                                         unsigned int skip) noexcept {
    if (max_frames_count == 0) return 0;
    walk state{out_frames, max_frames_count < max_reported_frames ? max_frames_count : max_reported_frames,
               skip, 0};
    _Unwind_Backtrace(visit_frame, &state);
    return state.written;
}

}  // namespace kintral::stacktrace::detail
