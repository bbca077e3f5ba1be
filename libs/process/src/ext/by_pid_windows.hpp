// How the Windows accessors open a process by id for themselves.
#pragma once

#include <windows.h>

#include <kintral/process/v2/ext/proc_info.hpp>
#include <kintral/system/source_location.hpp>

namespace kintral::process::v2::detail::ext {

class handle_guard {
public:
    explicit handle_guard(HANDLE handle) noexcept : handle_(handle) {}
    handle_guard(const handle_guard&) = delete;
    handle_guard& operator=(const handle_guard&) = delete;
    ~handle_guard() { CloseHandle(handle_); }

private:
    HANDLE handle_;
};

// The by-id form of an accessor: opens the process for inspection, runs the
// by-handle form on it and closes it on every path. A refused open records
// the thread's last error at the accessor's own site, replacing what the
// open recorded, and gives `refused`.
template <class Result, class ByHandle>
Result inspect_by_pid(pid_type pid, system::error_code& ec, const kintral::source_location* site, Result refused,
                      ByHandle by_handle) {
    HANDLE process = open_process_with_debug_privilege(pid, ec);
    if (process == nullptr) {
        ec = system::error_code(get_last_error(), site);
        return refused;
    }
    const handle_guard guard(process);
    return by_handle(process);
}

}  // namespace kintral::process::v2::detail::ext
