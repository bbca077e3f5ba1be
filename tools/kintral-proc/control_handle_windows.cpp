#include <windows.h>

#include <kintral/process/v2/ext/proc_info.hpp>
#include <kintral/system/system_error.hpp>

#include "control_handle.hpp"

namespace kintral::proc_tool {

const char* control_handle::signal_would_not_act(process::v2::pid_type) { return nullptr; }

// open_process_ asks only for terminate rights; suspending needs its own.
control_handle::control_handle(process::v2::pid_type pid)
    : handle_(OpenProcess(PROCESS_SUSPEND_RESUME | PROCESS_TERMINATE | SYNCHRONIZE, FALSE, pid)) {
    if (handle_ == nullptr) {
        throw system::system_error(process::v2::detail::get_last_error(), "open_process()");
    }
}

control_handle::~control_handle() { CloseHandle(handle_); }

// The accessors read through it: the library's own open, with its rights.
inspect_handle::inspect_handle(process::v2::pid_type pid) {
    system::error_code ec;
    handle_ = process::v2::detail::ext::open_process_with_debug_privilege(pid, ec);
    if (ec) throw system::system_error(ec, "open_process()");
}

inspect_handle::~inspect_handle() { CloseHandle(handle_); }

bool inspect_handle::still_running() const noexcept { return WaitForSingleObject(handle_, 0) == WAIT_TIMEOUT; }

}  // namespace kintral::proc_tool
