// The making of an answer from Linux's stat, plain code built everywhere.
#include "ext/stats_fields.hpp"

#include <chrono>
#include <cstdint>

namespace kintral::process::v2 {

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

namespace {

using std::chrono::nanoseconds;

// Ticks as nanoseconds, saturated: a count no kernel gives (a reading of
// another origin) yields the largest time, never an overflow.
nanoseconds from_ticks(std::uint64_t count, std::uint64_t ticks) {
    constexpr std::uint64_t limit = static_cast<std::uint64_t>(INT64_MAX);
    const std::uint64_t whole = count / ticks;
    if (whole > limit / 1000000000u) return nanoseconds::max();
    const std::uint64_t rest = count % ticks * 1000000000u / ticks;  // below 10^9: no overflow
    const std::uint64_t total = whole * 1000000000u;
    return total > limit - rest ? nanoseconds::max() : nanoseconds(static_cast<std::int64_t>(total + rest));
}

nanoseconds saturated_sum(nanoseconds a, nanoseconds b) {
    if (b.count() > 0 && a.count() > nanoseconds::max().count() - b.count()) return nanoseconds::max();
    if (b.count() < 0 && a.count() < nanoseconds::min().count() - b.count()) return nanoseconds::min();
    return a + b;
}

}  // namespace

process_stats stats_from_stat(pid_type pid, const stat_fields& fields, const stat_units& units) {
    using std::chrono::seconds;
    const std::uint64_t ticks = units.ticks_per_second != 0 ? units.ticks_per_second : 100;
    const auto to_time = [ticks](std::uint64_t count) { return from_ticks(count, ticks); };
    constexpr std::int64_t max_seconds = nanoseconds::max().count() / 1000000000;
    const std::int64_t boot = units.boot_time_seconds > max_seconds ? max_seconds
                              : units.boot_time_seconds < -max_seconds ? -max_seconds
                                                                       : units.boot_time_seconds;
    process_stats stats;
    stats.pid = pid;
    stats.parent = fields.parent;
    stats.name = std::string(fields.name);
    stats.state = state_of_stat_letter(fields.state);
    stats.start_time = std::chrono::system_clock::time_point(std::chrono::duration_cast<std::chrono::system_clock::duration>(
        saturated_sum(std::chrono::duration_cast<nanoseconds>(seconds(boot)), to_time(fields.start_ticks))));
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
