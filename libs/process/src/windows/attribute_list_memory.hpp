// The pieces of launch preparation that tests drive directly.
#pragma once

#include <windows.h>

#include <cstddef>
#include <vector>

#include <kintral/system/error_code.hpp>

namespace kintral::process::v2::windows::internal {

std::size_t collapse_adjacent_repeats(std::vector<HANDLE>& handles) noexcept;

// Memory for an attribute list of `size` bytes from the process heap; null,
// with ERROR_NOT_ENOUGH_MEMORY recorded in `ec`, when the heap refuses.
LPPROC_THREAD_ATTRIBUTE_LIST allocate_attribute_list(SIZE_T size, system::error_code& ec) noexcept;

}  // namespace kintral::process::v2::windows::internal
