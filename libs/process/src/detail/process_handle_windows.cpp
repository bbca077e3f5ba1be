// Process handle operations on Windows.
#include <windows.h>
#include <winternl.h>

#include <kintral/process/v2/process_handle.hpp>
#include <kintral/system/system_error.hpp>

#include "errors/error_site.hpp"

// ntdll exports these without a declaration in the SDK headers.
extern "C" NTSTATUS NTAPI NtSuspendProcess(HANDLE process);
extern "C" NTSTATUS NTAPI NtResumeProcess(HANDLE process);

namespace kintral::process::v2::detail {

namespace {

constexpr DWORD invalid_handle_state = 1609;  // ERROR_INVALID_HANDLE_STATE
constexpr DWORD open_process_access = PROCESS_TERMINATE | SYNCHRONIZE;

// What request_exit_ hands to enum_window for every top-level window.
struct request_exit_context {
    system::error_code* ec;
    DWORD pid;
};

// TRUE moves on to the next window; FALSE ends the enumeration, so windows after a failed one get
// no WM_CLOSE.
BOOL CALLBACK enum_window(HWND window, LPARAM parameter) {
    auto& context = *reinterpret_cast<request_exit_context*>(parameter);
    DWORD owner = 0;
    GetWindowThreadProcessId(window, &owner);
    if (owner != context.pid) return TRUE;
    // Returns once the window's own thread has handled the message.
    if (SendMessageW(window, WM_CLOSE, 0, 0) == 0) return TRUE;
    KINTRAL_RECORD_LAST_ERROR(*context.ec, "enum_window");
    return FALSE;
}

}  // namespace

bool check_handle_(native_handle_type handle, system::error_code& ec) {
    if (handle != INVALID_HANDLE_VALUE) return true;
    KINTRAL_RECORD_ERROR(ec, invalid_handle_state, "check_handle_");
    return false;
}

// Refuses 0, which GenerateConsoleCtrlEvent in interrupt_ would take as every process on the
// caller's console.
bool check_pid_(pid_type pid, system::error_code& ec) {
    if (pid != 0) return true;
    KINTRAL_RECORD_ERROR(ec, invalid_handle_state, "check_pid_");
    return false;
}

// A process that is still running reads as 259 (STILL_ACTIVE), and so does one that ended with
// that code.
void check_running_(native_handle_type handle, system::error_code& ec, native_exit_code_type& exit_code) {
    if (!GetExitCodeProcess(handle, &exit_code)) KINTRAL_RECORD_LAST_ERROR(ec, "check_running_");
}

void get_exit_code_(native_handle_type handle, native_exit_code_type& exit_code, system::error_code& ec) {
    if (!GetExitCodeProcess(handle, &exit_code)) KINTRAL_RECORD_LAST_ERROR(ec, "get_exit_code_");
}

void interrupt_(pid_type pid, system::error_code& ec) {
    if (!GenerateConsoleCtrlEvent(CTRL_C_EVENT, pid)) KINTRAL_RECORD_LAST_ERROR(ec, "interrupt_");
}

// The context can live on the stack because EnumWindows returns only after its last callback. A
// process with no top-level window gets no message, and `ec` then stays untouched.
void request_exit_(pid_type pid, system::error_code& ec) {
    request_exit_context context{&ec, pid};
    if (!EnumWindows(enum_window, reinterpret_cast<LPARAM>(&context))) {
        KINTRAL_RECORD_LAST_ERROR(ec, "request_exit_");
    }
}

void suspend_(native_handle_type handle, system::error_code& ec) {
    // The native call returns its status instead of setting the last error; success maps to 0,
    // STATUS_ACCESS_DENIED (0xC0000022) to ERROR_ACCESS_DENIED (5).
    const ULONG error = RtlNtStatusToDosError(NtSuspendProcess(handle));
    if (error != 0) KINTRAL_RECORD_ERROR(ec, static_cast<int>(error), "suspend_");
}

void resume_(native_handle_type handle, system::error_code& ec) {
    const ULONG error = RtlNtStatusToDosError(NtResumeProcess(handle));
    if (error != 0) KINTRAL_RECORD_ERROR(ec, static_cast<int>(error), "resume_");
}

// Returns once termination has begun; a caller that needs the process gone must wait on the
// handle. The exit code parameter is left unwritten.
void terminate_(native_handle_type handle, system::error_code& ec, native_exit_code_type&) {
    if (!TerminateProcess(handle, terminated_exit_code)) KINTRAL_RECORD_LAST_ERROR(ec, "terminate_");
}

void terminate_if_running_(native_handle_type handle) {
    // This value is also the pseudo handle of the calling process, which would otherwise terminate
    // itself.
    if (handle == INVALID_HANDLE_VALUE) return;
    DWORD exit_code = 0;
    if (!GetExitCodeProcess(handle, &exit_code)) return;
    // The process may end between the two calls; the failure of TerminateProcess is then ignored.
    if (exit_code == still_active) TerminateProcess(handle, terminated_exit_code);
}

native_handle_type open_process_(pid_type pid) {
    const HANDLE process = OpenProcess(open_process_access, FALSE, pid);
    // OpenProcess reports failure with null, not INVALID_HANDLE_VALUE. On success the caller owns
    // the handle and must close it.
    if (process == nullptr) {
        system::error_code ec;
        KINTRAL_RECORD_LAST_ERROR(ec, "open_process_");
        throw system::system_error(ec, "open_process()");
    }
    return process;
}

}  // namespace kintral::process::v2::detail
