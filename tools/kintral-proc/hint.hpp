// A line of advice for a failure that the tool's user can mend.
#pragma once

#include <kintral/system/error_code.hpp>

namespace kintral::proc_tool {

// Null when the platform has nothing to add to the failure's own text.
const char* hint_for(const system::error_code& code) noexcept;

}  // namespace kintral::proc_tool
