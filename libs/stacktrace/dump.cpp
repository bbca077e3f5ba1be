// Writing traces out is not offered on this platform.
#include <kintral/stacktrace/this_thread_frames.hpp>

namespace kintral::stacktrace::detail {

unsigned int dump(const char*, const void* const*, unsigned int) noexcept { return 0; }
unsigned int dump(void*, const void* const*, unsigned int) noexcept { return 0; }

}  // namespace kintral::stacktrace::detail
