// Opening a process for inspection on Linux: a pidfd. There is no debug
// privilege to enable; what may be read is decided per file by the kernel.
#include <cerrno>

#include <kintral/process/v2/ext/proc_info.hpp>

#include "detail/pidfd_linux.hpp"
#include "errors/error_site.hpp"

namespace kintral::process::v2::detail::ext {

native_handle_type open_process_with_debug_privilege(pid_type pid, system::error_code& ec) {
    const int pidfd = open_pidfd(pid);
    if (pidfd >= 0) return pidfd;
    KINTRAL_RECORD_LAST_ERROR(ec, "open_process_with_debug_privilege");
    return invalid_native_handle;
}

}  // namespace kintral::process::v2::detail::ext
