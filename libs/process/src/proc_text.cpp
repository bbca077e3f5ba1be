#include "proc_text.hpp"

#include <cstdint>

namespace kintral::process::v2::detail {

bool parse_pid(std::string_view text, pid_type& pid) noexcept {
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

bool parse_stat_parent(std::string_view stat, pid_type& parent) noexcept {
    const std::size_t name_end = stat.rfind(')');
    if (name_end == std::string_view::npos) return false;
    std::string_view rest = stat.substr(name_end + 1);  // " S 1234 ..."
    if (rest.size() < 4 || rest[0] != ' ' || rest[2] != ' ') return false;
    rest.remove_prefix(3);
    const std::size_t end = rest.find(' ');
    return parse_pid(rest.substr(0, end), parent);
}

bool parse_pid_list(std::string_view text, std::vector<pid_type>& pids) {
    while (!text.empty()) {
        const std::size_t start = text.find_first_not_of(" \n");
        if (start == std::string_view::npos) break;
        text.remove_prefix(start);
        const std::size_t end = text.find_first_of(" \n");
        pid_type pid = 0;
        if (!parse_pid(text.substr(0, end), pid)) return false;
        pids.push_back(pid);
        if (end == std::string_view::npos) break;
        text.remove_prefix(end);
    }
    return true;
}

}  // namespace kintral::process::v2::detail
