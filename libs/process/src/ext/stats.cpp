// What the stats accessors share on every platform: the throwing forms, the
// states' letters and words, and the making of an answer from Linux's stat.
#include <kintral/process/v2/ext/stats.hpp>

#include "errors/throw_on_error.hpp"
#include "ext/stats_fields.hpp"

namespace kintral::process::v2 {

ext::process_stats ext::stats(pid_type pid) {
    return detail::throw_on_error("stats", [&](system::error_code& ec) { return stats(pid, ec); });
}
ext::process_stats ext::stats(native_handle_type handle) {
    return detail::throw_on_error("stats", [&](system::error_code& ec) { return stats(handle, ec); });
}
std::vector<ext::process_stats> ext::all_stats() {
    return detail::throw_on_error("all_stats", [&](system::error_code& ec) { return all_stats(ec); });
}

char ext::state_letter(process_state state) noexcept {
    switch (state) {
    case process_state::running: return 'R';
    case process_state::sleeping: return 'S';
    case process_state::disk_sleep: return 'D';
    case process_state::stopped: return 'T';
    case process_state::traced: return 't';
    case process_state::zombie: return 'Z';
    case process_state::dead: return 'X';
    case process_state::idle: return 'I';
    case process_state::unknown: break;
    }
    return '?';
}

const char* ext::state_name(process_state state) noexcept {
    switch (state) {
    case process_state::running: return "running";
    case process_state::sleeping: return "sleeping";
    case process_state::disk_sleep: return "disk_sleep";
    case process_state::stopped: return "stopped";
    case process_state::traced: return "traced";
    case process_state::zombie: return "zombie";
    case process_state::dead: return "dead";
    case process_state::idle: return "idle";
    case process_state::unknown: break;
    }
    return "unknown";
}

namespace detail::ext {

process_state state_of_stat_letter(char letter) noexcept {
    switch (letter) {
    case 'R': return process_state::running;
    case 'S': return process_state::sleeping;
    case 'D': return process_state::disk_sleep;
    case 'T': return process_state::stopped;
    case 't': return process_state::traced;
    case 'Z': return process_state::zombie;
    case 'X':
    case 'x': return process_state::dead;
    case 'I': return process_state::idle;
    default: return process_state::unknown;
    }
}

process_stats stats_from_stat(pid_type pid, const stat_fields& fields, const stat_units& units) {
    using std::chrono::nanoseconds;
    using std::chrono::seconds;
    const std::uint64_t ticks = units.ticks_per_second != 0 ? units.ticks_per_second : 100;
    // Ticks into nanoseconds without overflow for any count a kernel can give.
    const auto to_time = [ticks](std::uint64_t count) {
        return nanoseconds(static_cast<std::int64_t>(count / ticks * 1000000000u + count % ticks * 1000000000u / ticks));
    };
    process_stats stats;
    stats.pid = pid;
    stats.parent = fields.parent;
    stats.name = std::string(fields.name);
    stats.state = state_of_stat_letter(fields.state);
    stats.start_time = std::chrono::system_clock::time_point(
        std::chrono::duration_cast<std::chrono::system_clock::duration>(seconds(units.boot_time_seconds) +
                                                                         to_time(fields.start_ticks)));
    stats.user_time = to_time(fields.user_ticks);
    stats.system_time = to_time(fields.system_ticks);
    stats.resident_bytes = fields.resident_pages > 0 ? static_cast<std::uint64_t>(fields.resident_pages) * units.page_bytes : 0;
    stats.virtual_bytes = fields.virtual_bytes;
    stats.threads = static_cast<std::uint32_t>(fields.threads);
    stats.priority = static_cast<int>(fields.nice);
    return stats;
}

}  // namespace detail::ext

}  // namespace kintral::process::v2
