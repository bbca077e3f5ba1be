/*
 * Turns the text of stat and of children lists into numbers, without touching the file system.
 * parse_stat finds the command name by its parentheses, then takes the remaining fields strictly
 * in order through next_field, converting the ones it keeps with parse_pid, parse_unsigned or
 * parse_signed. Any kept field that fails to convert fails the whole call. The name it hands back
 * points into the caller's text, so that buffer must outlive it and stay unchanged.
 */
#include "procfs/proc_text.hpp"

#include <cstdint>

namespace kintral::process::v2::detail {

namespace {

// Fields of stat by their numbers in proc(5); 1 is the id, 2 the name, 3
// the state, 4 the parent.
constexpr int first_field_after_parent = 5;
constexpr int flags_field = 9;
constexpr int user_ticks_field = 14;
constexpr int system_ticks_field = 15;
constexpr int nice_field = 19;
constexpr int threads_field = 20;
constexpr int start_ticks_field = 22;
constexpr int virtual_bytes_field = 23;
constexpr int resident_pages_field = 24;
constexpr int end_code_field = 27;
constexpr int exit_signal_field = 38;
constexpr int first_extent_field = 48;  // arg_start, arg_end, env_start, env_end
constexpr int last_extent_field = 51;

// A whole unsigned decimal number of at most 64 bits.
bool parse_unsigned(std::string_view text, std::uint64_t& value) noexcept {
    if (text.empty() || text.size() > 20) return false;
    std::uint64_t result = 0;
    for (const char c : text) {
        if (c < '0' || c > '9') return false;
        const auto digit = static_cast<std::uint64_t>(c - '0');
        // Tests before multiplying, so the sum never wraps. With 1844674407370955161 read so far,
        // a last digit of 5 gives exactly UINT64_MAX and passes, while 6 lowers the limit to
        // 1844674407370955160 and is refused.
        if (result > (UINT64_MAX - digit) / 10) return false;
        result = result * 10 + digit;
    }
    value = result;
    return true;
}

// A whole signed decimal number of at most 64 bits.
bool parse_signed(std::string_view text, std::int64_t& value) noexcept {
    const bool negative = !text.empty() && text[0] == '-';
    std::uint64_t magnitude = 0;
    if (!parse_unsigned(negative ? text.substr(1) : text, magnitude)) return false;
    // The negative range reaches one further than the positive: a magnitude of 2^63 is valid only
    // with a minus sign. A lone "-" has already failed as an empty number.
    if (magnitude > (negative ? std::uint64_t{1} << 63 : (std::uint64_t{1} << 63) - 1)) return false;
    // Negating while still unsigned wraps instead of overflowing, so even -2^63, whose magnitude
    // has no signed form, converts.
    value = negative ? static_cast<std::int64_t>(0 - magnitude) : static_cast<std::int64_t>(magnitude);
    return true;
}

// Splits off the next blank-separated field of `rest`.
std::string_view next_field(std::string_view& rest) noexcept {
    const std::size_t end = rest.find(' ');
    const std::string_view field = rest.substr(0, end);
    rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
    return field;
}

}  // namespace

bool parse_pid(std::string_view text, pid_type& pid) noexcept {
    // The length limit keeps the 64-bit sum from overflowing; ten-digit values above 4294967295
    // are refused after the loop.
    if (text.empty() || text.size() > 10) return false;
    std::uint64_t value = 0;
    for (const char c : text) {
        if (c < '0' || c > '9') return false;
        value = value * 10 + static_cast<std::uint64_t>(c - '0');
    }
    if (value > 0xFFFFFFFFu) return false;
    pid = static_cast<pid_type>(value);
    return true;
}

bool parse_stat(std::string_view stat, stat_fields& fields) noexcept {
    const std::size_t name_start = stat.find('(');
    const std::size_t name_end = stat.rfind(')');
    // A ')' before the first '(' would make the name length below wrap to a huge value. For "7 (a
    // (b)) S 1" the positions are 2 and 8, which gives the name "a (b)".
    if (name_start == std::string_view::npos || name_end == std::string_view::npos || name_end < name_start) {
        return false;
    }
    std::string_view rest = stat.substr(name_end + 1);  // " S 1234 ..."
    if (rest.size() < 4 || rest[0] != ' ' || rest[2] != ' ') return false;
    // The newline goes before any splitting, since it would otherwise cling to whichever field
    // comes last and make its number fail. At least three characters remain for remove_prefix.
    if (!rest.empty() && rest.back() == '\n') rest.remove_suffix(1);
    const char state = rest[1];
    rest.remove_prefix(3);
    // Results gather in a local copy, so fields keeps its old contents on every failure.
    stat_fields read;
    read.name = stat.substr(name_start + 1, name_end - name_start - 1);
    read.state = state;
    if (!parse_pid(next_field(rest), read.parent)) return false;
    std::string_view exit_signal;
    std::uint64_t extents[4] = {};
    for (int field = first_field_after_parent; field <= last_extent_field; ++field) {
        // Text that ends at or before field 38 is refused. Text that ends later is accepted, and
        // the extents not reached stay 0.
        if (rest.empty()) {
            if (field <= exit_signal_field) return false;
            break;  // a kernel without the extents
        }
        const std::string_view text = next_field(rest);
        // Fields without a test here are only split off, so their content is not checked.
        if (field == flags_field && !parse_unsigned(text, read.flags)) return false;
        if (field == user_ticks_field && !parse_unsigned(text, read.user_ticks)) return false;
        if (field == system_ticks_field && !parse_unsigned(text, read.system_ticks)) return false;
        if (field == nice_field && !parse_signed(text, read.nice)) return false;
        if (field == threads_field && !parse_unsigned(text, read.threads)) return false;
        if (field == start_ticks_field && !parse_unsigned(text, read.start_ticks)) return false;
        if (field == virtual_bytes_field && !parse_unsigned(text, read.virtual_bytes)) return false;
        if (field == resident_pages_field && !parse_signed(text, read.resident_pages)) return false;
        if (field == end_code_field && !parse_unsigned(text, read.end_code)) return false;
        if (field == exit_signal_field) exit_signal = text;
        // Fields 48 to 51 land in slots 0 to 3.
        if (field >= first_extent_field && !parse_unsigned(text, extents[field - first_extent_field])) return false;
    }
    // Two blanks in a row yield an empty field, which must not pass as a signal other than -1.
    if (exit_signal.empty()) return false;
    read.thread_group_leader = exit_signal != "-1";
    read.arg_start = extents[0];
    read.arg_end = extents[1];
    read.env_start = extents[2];
    read.env_end = extents[3];
    fields = read;
    return true;
}

bool parse_pid_list(std::string_view text, std::vector<pid_type>& pids) {
    while (!text.empty()) {
        const std::size_t start = text.find_first_not_of(" \n");
        if (start == std::string_view::npos) break;
        text.remove_prefix(start);
        const std::size_t end = text.find_first_of(" \n");
        pid_type pid = 0;
        // On false, ids read before the bad one remain appended to pids.
        if (!parse_pid(text.substr(0, end), pid)) return false;
        pids.push_back(pid);
        if (end == std::string_view::npos) break;
        text.remove_prefix(end);
    }
    return true;
}

}  // namespace kintral::process::v2::detail
