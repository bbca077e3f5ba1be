// The reader beneath the inspection accessors (exe, cwd, cmd, env).
//
// open_process_with_debug_privilege opens a process for inspection.
//   Windows: first enables the debug privilege in the calling process's
//   token (and leaves it enabled for the rest of the process's life), then
//   opens the process with full access; a refused privilege is no failure.
//   Linux: opens a pidfd; there is no privilege to enable.
// The caller owns the handle (CloseHandle on Windows, close on Linux).
//
// cwd_cmd_from_proc (Windows) reads the command line (selector 0) or the
// current directory (selector 1) out of another process's memory; any
// other selector fails with ERROR_INVALID_PARAMETER (87).
#pragma once

#include <string>

#include <kintral/process/v2/process_handle.hpp>

namespace kintral::process::v2::detail::ext {

KINTRAL_PROCESS_DECL native_handle_type open_process_with_debug_privilege(pid_type pid,
                                                                           system::error_code& ec);

#if defined(_WIN32)
KINTRAL_PROCESS_DECL std::wstring cwd_cmd_from_proc(native_handle_type process, int selector,
                                                    system::error_code& ec);
#endif

}  // namespace kintral::process::v2::detail::ext
