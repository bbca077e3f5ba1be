// Waiting for, ending and releasing a child on Windows, through its process
// handle. A released process needs nothing more: Windows leaves no zombie.
#include <windows.h>

#include "errors/error_site.hpp"
#include "launch_backend.hpp"

namespace kintral::process::v2::detail::launch {

std::optional<int> wait_exit(native_handle_type process, std::optional<std::chrono::milliseconds> timeout,
                             system::error_code& ec) {
    DWORD wait_ms = INFINITE;
    if (timeout) wait_ms = static_cast<DWORD>(std::min<long long>(timeout->count(), INFINITE - 1));
    const DWORD waited = WaitForSingleObject(process, wait_ms);
    if (waited == WAIT_TIMEOUT) return std::nullopt;
    if (waited != WAIT_OBJECT_0) {
        KINTRAL_RECORD_LAST_ERROR(ec, "wait");
        return std::nullopt;
    }
    DWORD code = 0;
    if (!GetExitCodeProcess(process, &code)) {
        KINTRAL_RECORD_LAST_ERROR(ec, "wait");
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

void release(native_handle_type process) noexcept { CloseHandle(process); }

}  // namespace kintral::process::v2::detail::launch
