// Reading a path of unknown length into a buffer that grows: 260 characters
// first, as the platform's classic limit, then larger up to the longest
// path the platform has (32767 characters). Plain code, tested everywhere.
#pragma once

#include <algorithm>
#include <cstddef>
#include <string>

namespace kintral::process::v2::detail::ext {

inline constexpr std::size_t first_path_capacity = 260;
inline constexpr std::size_t longest_path = 32767;

// What one try of a query says.
struct path_query_result {
    enum outcome_type { fits, too_small, failed } outcome;
    std::size_t length = 0;  // with fits: the characters written, without NUL
};

// Calls `query(buffer, capacity)` with growing capacities until the text
// fits; false when the query fails, or when even the longest capacity is too
// small (then `text` holds what the last try wrote).
template <class Char, class Query>
bool read_growing(std::basic_string<Char>& text, Query query) {
    text.assign(first_path_capacity, Char(0));
    for (;;) {
        const path_query_result result = query(text.data(), text.size());
        if (result.outcome == path_query_result::fits) {
            text.resize(result.length);
            return true;
        }
        if (result.outcome == path_query_result::failed || text.size() >= longest_path) return false;
        text.resize(std::min(text.size() * 4, longest_path), Char(0));
    }
}

}  // namespace kintral::process::v2::detail::ext
