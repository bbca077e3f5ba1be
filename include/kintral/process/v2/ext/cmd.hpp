// Another process's command line, split into arguments (see shell.hpp).
//
// Windows: the command-line text read from the process's memory, split by
// CommandLineToArgvW. Linux: the argv of /proc/<pid>/cmdline as the kernel
// reports it, read in one system call, so it is always one program's whole
// argv; a kernel thread has none and gives an empty shell. A process caught
// in the middle of exec (its new program's arguments not yet in place) is
// read again for some 15 ms, then the call fails with EAGAIN: try again.
#pragma once

#include <kintral/process/v2/process_handle.hpp>
#include <kintral/process/v2/shell.hpp>

namespace kintral::process::v2::ext {

KINTRAL_PROCESS_DECL shell cmd(pid_type pid);
KINTRAL_PROCESS_DECL shell cmd(pid_type pid, system::error_code& ec);
KINTRAL_PROCESS_DECL shell cmd(native_handle_type handle);
KINTRAL_PROCESS_DECL shell cmd(native_handle_type handle, system::error_code& ec);

}  // namespace kintral::process::v2::ext
