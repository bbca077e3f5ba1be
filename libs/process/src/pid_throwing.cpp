// Throwing forms of the process id queries, the same on every platform.
#include <kintral/process/v2/pid.hpp>

#include "errors/throw_on_error.hpp"

namespace kintral::process::v2 {

std::vector<pid_type> all_pids() {
    return detail::throw_on_error("all_pids", [](system::error_code& ec) { return all_pids(ec); });
}

pid_type parent_pid(pid_type pid) {
    return detail::throw_on_error(
        "parent_pid", [pid](system::error_code& ec) { return parent_pid(pid, ec); });
}

std::vector<pid_type> child_pids(pid_type pid) {
    return detail::throw_on_error(
        "child_pids", [pid](system::error_code& ec) { return child_pids(pid, ec); });
}

}  // namespace kintral::process::v2
