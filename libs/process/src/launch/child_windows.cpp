// Waiting for, ending and releasing a child on Windows, through its process
// handle. A released process needs nothing more: Windows leaves no zombie.
#include <windows.h>

#include <algorithm>

#include "errors/error_site.hpp"
#include "launch_backend.hpp"

namespace kintral::process::v2::detail::launch {

namespace {

// WaitForSingleObject takes at most INFINITE - 1 ms at once: a longer wait
// is made of several, never cut short.
DWORD wait_at_least(HANDLE process, std::chrono::milliseconds timeout) {
    long long left = std::max<long long>(0, timeout.count());
    for (;;) {
        const DWORD part = static_cast<DWORD>(std::min<long long>(left, INFINITE - 1));
        const DWORD waited = WaitForSingleObject(process, part);
        left -= part;
        if (waited != WAIT_TIMEOUT || left <= 0) return waited;
    }
}

}  // namespace

std::optional<int> wait_exit(native_handle_type process, std::optional<std::chrono::milliseconds> timeout,
                             wait_call call, system::error_code& ec) {
    const DWORD waited = timeout ? wait_at_least(process, *timeout) : WaitForSingleObject(process, INFINITE);
    if (waited == WAIT_TIMEOUT) return std::nullopt;
    if (waited != WAIT_OBJECT_0) {
        record_wait_failure(call, ec);
        return std::nullopt;
    }
    DWORD code = 0;
    if (!GetExitCodeProcess(process, &code)) {
        record_wait_failure(call, ec);
        return std::nullopt;
    }
    return static_cast<int>(code);
}

void kill(native_handle_type process, system::error_code& ec) {
    if (TerminateProcess(process, terminated_exit_code)) return;
    const DWORD error = GetLastError();
    // A process that has ended already refuses to be ended (access denied).
    if (WaitForSingleObject(process, 0) == WAIT_OBJECT_0) return;
    KINTRAL_RECORD_ERROR(ec, error, "terminate");
}

void release(native_handle_type process, pid_type) noexcept { CloseHandle(process); }

void kill_group(pid_type, void* job, system::error_code& ec) {
    if (!TerminateJobObject(job, terminated_exit_code)) KINTRAL_RECORD_LAST_ERROR(ec, "terminate_group");
}

void release_group(void* job) noexcept { CloseHandle(job); }

}  // namespace kintral::process::v2::detail::launch
