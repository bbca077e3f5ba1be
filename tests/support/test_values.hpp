// Values that several test programs share.
#pragma once

#include <kintral/process/v2/pid.hpp>
#include <kintral/system/error_code.hpp>

namespace kintral::test {

// No system hands out this id: above Linux's pid limit, not a multiple of 4 on Windows.
inline constexpr process::v2::pid_type unused_pid = 0xFFFFFFF1u;

// A failure that the caller left in its code; an operation that succeeds must not touch it.
inline system::error_code earlier_failure() { return system::error_code(1234, system::system_category()); }

}  // namespace kintral::test
