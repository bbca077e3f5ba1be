/*
 * Gives no advice on this platform: every error code yields null.
 */
#include "hint.hpp"

namespace kintral::proc_tool {

const char* hint_for(const system::error_code&) noexcept { return nullptr; }

}  // namespace kintral::proc_tool
