// What the converter's two directions share: the contract of a conversion
// into a caller's buffer.
#pragma once

#include <cstddef>
#include <limits>

#include "utf/utf_code_points.hpp"
#include "utf/utf_transcode.hpp"

namespace kintral::process::v2::detail::utf {

// The ASCII a text starts with goes to the kernels once this much is left.
inline constexpr std::size_t long_ascii_run = 64;

// The shared contract: size query, direct conversion when the buffer holds
// the worst case, else measured first.
template <class In, class Out, class Count, class Convert>
converted into_buffer(std::size_t size, std::size_t capacity, std::size_t worst_per_unit, Count count,
                      Convert convert) noexcept {
    if (capacity == 0) return {count(), false};
    const bool surely_fits = size <= std::numeric_limits<std::size_t>::max() / worst_per_unit &&
                             capacity >= size * worst_per_unit;
    if (!surely_fits && count() > capacity) return {0, true};
    return {convert(), false};
}

}  // namespace kintral::process::v2::detail::utf
