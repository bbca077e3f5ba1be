// Opening a process for inspection, and reading its command line or current
// directory out of its memory. Each failure point records at its own
// statement, so that its line tells the step that failed.
#include <windows.h>
#include <winternl.h>

#include <kintral/process/v2/ext/proc_info.hpp>

#include "errors/error_site.hpp"
#include "memory_route.hpp"
#include "process_memory_windows.hpp"

namespace kintral::process::v2::detail::ext {

namespace {

constexpr DWORD token_access = TOKEN_ADJUST_PRIVILEGES | TOKEN_QUERY;  // 0x28
constexpr DWORD full_access = 0x1FFFFF;                                // PROCESS_ALL_ACCESS

// Closes the token on every path.
struct token_handle {
    HANDLE handle = nullptr;
    token_handle() = default;
    token_handle(const token_handle&) = delete;
    token_handle& operator=(const token_handle&) = delete;
    ~token_handle() {
        if (handle != nullptr) CloseHandle(handle);
    }
};

// Enables the debug privilege and opens the target, or gives null when any
// step is refused. A partly assigned privilege counts as enabled.
HANDLE open_with_privilege_enabled(DWORD pid) {
    token_handle token;
    if (!OpenProcessToken(GetCurrentProcess(), token_access, &token.handle)) return nullptr;
    TOKEN_PRIVILEGES privileges{};
    if (!LookupPrivilegeValueA(nullptr, "SeDebugPrivilege", &privileges.Privileges[0].Luid)) return nullptr;
    privileges.PrivilegeCount = 1;
    privileges.Privileges[0].Attributes = SE_PRIVILEGE_ENABLED;
    static_assert(sizeof privileges == 16);
    if (!AdjustTokenPrivileges(token.handle, FALSE, &privileges, sizeof privileges, nullptr, nullptr)) {
        return nullptr;
    }
    return OpenProcess(full_access, FALSE, pid);
}

}  // namespace

// The first attempt's failure is not reported; the plain open's is.
HANDLE open_process_with_debug_privilege(DWORD pid, system::error_code& ec) {
    if (HANDLE process = open_with_privilege_enabled(pid)) return process;
    if (HANDLE process = OpenProcess(full_access, FALSE, pid)) return process;
    KINTRAL_RECORD_LAST_ERROR(ec, "open_process_with_debug_privilege");
    return nullptr;
}

std::wstring cwd_cmd_from_proc(HANDLE process, int selector, system::error_code& ec) {
    if (!is_valid_selector(selector)) {
        KINTRAL_RECORD_ERROR(ec, ERROR_INVALID_PARAMETER, "cwd_cmd_from_proc");
        return {};
    }
    process_memory memory{process};
    std::wstring text;
    const route_result result = read_text_on_route(memory, native_layout, static_cast<text_selector>(selector), text);
    switch (result.error == 0 ? route_step::text : result.step) {
    case route_step::basic_information:
        KINTRAL_RECORD_ERROR(ec, result.error, "cwd_cmd_from_proc");
        break;
    case route_step::peb:
        KINTRAL_RECORD_ERROR(ec, result.error, "cwd_cmd_from_proc");
        break;
    case route_step::parameters:
        KINTRAL_RECORD_ERROR(ec, result.error, "cwd_cmd_from_proc");
        break;
    case route_step::text:
        if (result.error != 0) KINTRAL_RECORD_ERROR(ec, result.error, "cwd_cmd_from_proc");
        break;
    }
    // A failed query sets no last error of its own: the failure is left as
    // the thread's last error, so that a caller recording "the last system
    // error" records this one, not whatever stood before.
    if (result.error != 0) SetLastError(result.error);
    return text;
}

}  // namespace kintral::process::v2::detail::ext
