#include <windows.h>

#include <kintral/system/system_error.hpp>

#include "control_handle.hpp"

namespace kintral::proc_tool {

// open_process_ asks only for terminate rights; suspending needs its own.
control_handle::control_handle(process::v2::pid_type pid)
    : handle_(OpenProcess(PROCESS_SUSPEND_RESUME | PROCESS_TERMINATE | SYNCHRONIZE, FALSE, pid)) {
    if (handle_ == nullptr) {
        throw system::system_error(process::v2::detail::get_last_error(), "open_process()");
    }
}

control_handle::~control_handle() { CloseHandle(handle_); }

}  // namespace kintral::proc_tool
