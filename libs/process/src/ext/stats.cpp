// What the stats accessors share on every platform: the throwing forms and
// the states' letters and words.
#include <kintral/process/v2/ext/stats.hpp>

#include "errors/throw_on_error.hpp"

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

}  // namespace kintral::process::v2
