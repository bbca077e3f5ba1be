// Process id queries on Linux, answered from /proc.
#include <unistd.h>

#include <kintral/process/v2/pid.hpp>

#include "procfs/procfs_linux.hpp"

namespace kintral::process::v2 {

// getpid cannot fail, so this query alone takes no error_code.
pid_type current_pid() { return static_cast<pid_type>(::getpid()); }

std::vector<pid_type> all_pids(system::error_code& ec) {
    return detail::procfs::list_pids(detail::procfs::kernel_proc, ec);
}

pid_type parent_pid(pid_type pid, system::error_code& ec) {
    // A return of no_parent_pid can mean that no process has this id or that the lookup failed;
    // only ec can tell these apart.
    return detail::procfs::read_parent(detail::procfs::kernel_proc, pid, ec);
}

std::vector<pid_type> child_pids(pid_type pid, system::error_code& ec) {
    return detail::procfs::list_children(detail::procfs::kernel_proc, pid, ec);
}

}  // namespace kintral::process::v2
