#include <poll.h>
#include <unistd.h>

#include <kintral/process/v2/ext/proc_info.hpp>
#include <kintral/system/system_error.hpp>

#include "control_handle.hpp"

namespace kintral::proc_tool {

// A pidfd allows every signal that the caller's own rights allow.
control_handle::control_handle(process::v2::pid_type pid)
    : handle_(process::v2::detail::open_process_(pid)) {}

control_handle::~control_handle() { ::close(handle_); }

inspect_handle::inspect_handle(process::v2::pid_type pid) {
    system::error_code ec;
    handle_ = process::v2::detail::ext::open_process_with_debug_privilege(pid, ec);
    if (ec) throw system::system_error(ec, "open_process()");
}

inspect_handle::~inspect_handle() { ::close(handle_); }

// A pidfd becomes readable when its process exits.
bool inspect_handle::still_running() const noexcept {
    pollfd watch{handle_, POLLIN, 0};
    return ::poll(&watch, 1, 0) == 0;
}

}  // namespace kintral::proc_tool
