// Process file descriptors: a pidfd names one process for its whole life,
// so a signal sent through it can never reach a later owner of the pid.
#pragma once

#include <signal.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>

#include <kintral/process/v2/process_handle.hpp>

#include "procfs/proc_namespace_linux.hpp"
#include "procfs/unique_fd_linux.hpp"

#ifndef P_PIDFD
#define P_PIDFD 3
#endif

namespace kintral::process::v2::detail {

inline int pidfd_open_(pid_type pid) noexcept {
    return static_cast<int>(::syscall(SYS_pidfd_open, static_cast<pid_t>(pid), 0u));
}

inline int pidfd_send_signal_(int pidfd, int signal) noexcept {
    return static_cast<int>(::syscall(SYS_pidfd_send_signal, pidfd, signal, nullptr, 0u));
}

// A pid that no pidfd_open can mean: 0 and ids beyond pid_t, which kill()
// would take as "my process group" or "every process".
constexpr bool pid_fits_pid_t(pid_type pid) noexcept { return pid > 0 && pid <= 0x7FFFFFFFu; }

// A pidfd for `pid`, or -1 with errno set. Every id without a process fails
// with ESRCH: ids that no process can have, and thread ids, for which
// kernels say EINVAL ("not a thread-group leader") or, lately, ENOENT.
inline int open_pidfd(pid_type pid) noexcept {
    if (!pid_fits_pid_t(pid)) {
        errno = ESRCH;
        return -1;
    }
    // Every reading by id goes through /proc: where that is another pid
    // namespace's, the pidfd's process is not the one /proc would describe.
    if (const int elsewhere = proc_of_another_namespace()) {
        errno = elsewhere;
        return -1;
    }
    const int pidfd = pidfd_open_(pid);
    if (pidfd < 0 && (errno == EINVAL || errno == ENOENT)) errno = ESRCH;
    return above_standard_streams(pidfd);
}

// The exit code of an ended child from waitid's report (see process_handle.hpp).
constexpr native_exit_code_type exit_code_from_wait(int reason, int status) noexcept {
    if (reason == CLD_EXITED) return static_cast<native_exit_code_type>(status & 0xFF);
    return static_cast<native_exit_code_type>(128 + status);  // killed or dumped by a signal
}

}  // namespace kintral::process::v2::detail
