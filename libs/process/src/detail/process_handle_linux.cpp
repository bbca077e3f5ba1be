// Process handle operations on Linux, through pidfds.
#include <cerrno>

#include <kintral/process/v2/process_handle.hpp>
#include <kintral/system/system_error.hpp>

#include "errors/error_site.hpp"
#include "procfs/unique_fd_linux.hpp"
#include "pidfd_linux.hpp"

namespace kintral::process::v2::detail {

namespace {

// Reads the exit code of the pidfd's process without reaping it; false with
// errno set when it cannot be read (ECHILD for a process that is not ours).
bool read_exit_code(native_handle_type handle, native_exit_code_type& exit_code) noexcept {
    siginfo_t info{};
    if (::waitid(static_cast<idtype_t>(P_PIDFD), static_cast<id_t>(handle), &info,
                 WEXITED | WNOHANG | WNOWAIT) != 0) {
        return false;
    }
    exit_code = info.si_pid == 0 ? still_active : exit_code_from_wait(info.si_code, info.si_status);
    return true;
}

// Sends `signal` to the process with id `pid` through a pidfd of its own;
// returns 0 or the errno value of the failed call.
int signal_pid(pid_type pid, int signal) noexcept {
    const unique_fd pidfd(open_pidfd(pid));
    if (!pidfd) return errno;
    return pidfd_send_signal_(pidfd.get(), signal) == 0 ? 0 : errno;
}

}  // namespace

bool check_handle_(native_handle_type handle, system::error_code& ec) {
    if (handle != invalid_native_handle) return true;
    KINTRAL_RECORD_ERROR(ec, EBADF, "check_handle_");
    return false;
}

bool check_pid_(pid_type pid, system::error_code& ec) {
    if (pid != 0) return true;
    KINTRAL_RECORD_ERROR(ec, EINVAL, "check_pid_");
    return false;
}

void check_running_(native_handle_type handle, system::error_code& ec, native_exit_code_type& exit_code) {
    if (!read_exit_code(handle, exit_code)) KINTRAL_RECORD_LAST_ERROR(ec, "check_running_");
}

void get_exit_code_(native_handle_type handle, native_exit_code_type& exit_code, system::error_code& ec) {
    if (!read_exit_code(handle, exit_code)) KINTRAL_RECORD_LAST_ERROR(ec, "get_exit_code_");
}

void interrupt_(pid_type pid, system::error_code& ec) {
    const int error = signal_pid(pid, SIGINT);
    if (error != 0) KINTRAL_RECORD_ERROR(ec, error, "interrupt_");
}

void request_exit_(pid_type pid, system::error_code& ec) {
    const int error = signal_pid(pid, SIGTERM);
    if (error != 0) KINTRAL_RECORD_ERROR(ec, error, "request_exit_");
}

void suspend_(native_handle_type handle, system::error_code& ec) {
    if (pidfd_send_signal_(handle, SIGSTOP) != 0) KINTRAL_RECORD_LAST_ERROR(ec, "suspend_");
}

void resume_(native_handle_type handle, system::error_code& ec) {
    if (pidfd_send_signal_(handle, SIGCONT) != 0) KINTRAL_RECORD_LAST_ERROR(ec, "resume_");
}

void terminate_(native_handle_type handle, system::error_code& ec, native_exit_code_type&) {
    if (pidfd_send_signal_(handle, SIGKILL) != 0) KINTRAL_RECORD_LAST_ERROR(ec, "terminate_");
}

void terminate_if_running_(native_handle_type handle) {
    if (handle == invalid_native_handle) return;
    native_exit_code_type exit_code = 0;
    if (!read_exit_code(handle, exit_code)) return;
    if (exit_code == still_active) pidfd_send_signal_(handle, SIGKILL);
}

native_handle_type open_process_(pid_type pid) {
    const int pidfd = open_pidfd(pid);
    if (pidfd < 0) {
        system::error_code ec;
        KINTRAL_RECORD_LAST_ERROR(ec, "open_process_");
        throw system::system_error(ec, "open_process()");
    }
    return pidfd;
}

}  // namespace kintral::process::v2::detail
