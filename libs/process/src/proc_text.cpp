/*
 * Turns text from /proc into process ids and the few stat fields that describe a task. The stat
 * and list parsers both pass ids through parse_pid, so one malformed id fails the whole call.
 * parse_stat walks a shrinking view with next_field, so the number of calls made decides which
 * field comes back.
 */
#include "proc_text.hpp"

#include <cstdint>

namespace kintral::process::v2::detail {

namespace {

// Field 38 of stat, counted from field 3 (the state) just after the name.
constexpr int exit_signal_field_after_name = 38 - 3;

// Splits off the next blank-separated field of `rest`.
std::string_view next_field(std::string_view& rest) noexcept {
    const std::size_t end = rest.find(' ');
    const std::string_view field = rest.substr(0, end);
    // Without a further blank, end is npos, and npos + 1 would wrap to 0 and hand out the same
    // text again, so the view is emptied.
    rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
    return field;
}

}  // namespace

bool parse_pid(std::string_view text, pid_type& pid) noexcept {
    // Ten digits are enough for 4294967295 and cannot overflow the 64-bit sum before the range
    // check.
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
    const std::size_t name_end = stat.rfind(')');
    if (name_end == std::string_view::npos) return false;
    std::string_view rest = stat.substr(name_end + 1);  // " S 1234 ..."
    if (rest.size() < 4 || rest[0] != ' ' || rest[2] != ' ') return false;
    const char state = rest[1];
    rest.remove_prefix(3);
    pid_type parent = 0;
    if (!parse_pid(next_field(rest), parent)) return false;
    std::string_view exit_signal;
    // The state counts as 0 and the parent as 1, so this runs from 2 (field 5) to 35 (field 38).
    for (int field = 2; field <= exit_signal_field_after_name; ++field) {
        if (rest.empty()) return false;
        exit_signal = next_field(rest);
    }
    if (!exit_signal.empty() && exit_signal.back() == '\n') exit_signal.remove_suffix(1);
    if (exit_signal.empty()) return false;
    fields.state = state;
    fields.parent = parent;
    fields.thread_group_leader = exit_signal != "-1";
    return true;
}

bool parse_pid_list(std::string_view text, std::vector<pid_type>& pids) {
    while (!text.empty()) {
        const std::size_t start = text.find_first_not_of(" \n");
        if (start == std::string_view::npos) break;
        text.remove_prefix(start);
        const std::size_t end = text.find_first_of(" \n");
        pid_type pid = 0;
        // Ids appended before a bad one stay in pids, so a caller must discard them on false.
        if (!parse_pid(text.substr(0, end), pid)) return false;
        pids.push_back(pid);
        if (end == std::string_view::npos) break;
        text.remove_prefix(end);
    }
    return true;
}

}  // namespace kintral::process::v2::detail
