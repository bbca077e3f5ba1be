// The primitive operations on a process handle or id, on which a client's
// process-handle object rests. Except open_process_ (throws) and
// terminate_if_running_ (reports nothing), each reports failure by writing
// the caller's error_code, never throws, and leaves the code untouched on
// success.
//
// Native handles and exit codes:
//   Windows  a process HANDLE (void*), invalid is all bits set; the exit code
//            is the one Windows reports, 259 (STILL_ACTIVE) while running.
//   Linux    a pidfd (int), invalid is -1. The exit code is an unsigned
//            32-bit number: the exit status (0-255) for a process that
//            exited, 128 + the signal number for one that a signal ended
//            (SIGKILL: 137), and 259 while it runs. Only the parent can read
//            a process's exit code; for any other process the read fails
//            with ECHILD.
#pragma once

#include <cstdint>

#include <kintral/process/v2/pid.hpp>

namespace kintral::process::v2 {

#if defined(_WIN32)
using native_handle_type = void*;
using native_exit_code_type = unsigned long;
inline const native_handle_type invalid_native_handle = reinterpret_cast<void*>(~std::uintptr_t{0});
#else
using native_handle_type = int;
using native_exit_code_type = std::uint32_t;
inline constexpr native_handle_type invalid_native_handle = -1;
#endif

// The exit code of a process that has not ended.
inline constexpr native_exit_code_type still_active = 259;
// The exit code that terminate_ gives on Windows; Linux cannot choose one
// and reports 128 + SIGKILL instead.
inline constexpr native_exit_code_type terminated_exit_code = 260;

namespace detail {

KINTRAL_PROCESS_DECL bool check_handle_(native_handle_type handle, system::error_code& ec);
KINTRAL_PROCESS_DECL bool check_pid_(pid_type pid, system::error_code& ec);
KINTRAL_PROCESS_DECL void check_running_(native_handle_type handle, system::error_code& ec,
                                         native_exit_code_type& exit_code);
KINTRAL_PROCESS_DECL void get_exit_code_(native_handle_type handle, native_exit_code_type& exit_code,
                                         system::error_code& ec);
KINTRAL_PROCESS_DECL void interrupt_(pid_type pid, system::error_code& ec);
KINTRAL_PROCESS_DECL void request_exit_(pid_type pid, system::error_code& ec);
KINTRAL_PROCESS_DECL void suspend_(native_handle_type handle, system::error_code& ec);
KINTRAL_PROCESS_DECL void resume_(native_handle_type handle, system::error_code& ec);
KINTRAL_PROCESS_DECL void terminate_(native_handle_type handle, system::error_code& ec,
                                     native_exit_code_type& exit_code);
KINTRAL_PROCESS_DECL void terminate_if_running_(native_handle_type handle);
// Throws a plain system::system_error ("open_process()") when it fails.
KINTRAL_PROCESS_DECL native_handle_type open_process_(pid_type pid);

}  // namespace detail

}  // namespace kintral::process::v2
