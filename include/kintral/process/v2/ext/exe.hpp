// The path of another process's executable, in its canonical form.
//
// Windows: the process's image name (for the calling process, the path of
// its main module). Linux: the target of /proc/<pid>/exe, which the kernel
// already gives in canonical form; a deleted executable keeps the kernel's
// " (deleted)" suffix, and a kernel thread, which runs no program, fails
// with ENOENT.
#pragma once

#include <kintral/filesystem/path.hpp>
#include <kintral/process/v2/process_handle.hpp>

namespace kintral::process::v2::ext {

KINTRAL_PROCESS_DECL filesystem::path exe(pid_type pid);
KINTRAL_PROCESS_DECL filesystem::path exe(pid_type pid, system::error_code& ec);
KINTRAL_PROCESS_DECL filesystem::path exe(native_handle_type handle);
KINTRAL_PROCESS_DECL filesystem::path exe(native_handle_type handle, system::error_code& ec);

}  // namespace kintral::process::v2::ext
