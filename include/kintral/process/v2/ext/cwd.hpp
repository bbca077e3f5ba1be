// Another process's current directory, in its canonical form.
//
// Windows: read from the process's memory and resolved against the calling
// process's current directory. Linux: the target of /proc/<pid>/cwd, which
// the kernel already gives in canonical form; a directory that has been
// removed keeps the kernel's " (deleted)" suffix (a directory of that name
// may exist as well: the suffix alone cannot tell them apart).
#pragma once

#include <kintral/filesystem/path.hpp>
#include <kintral/process/v2/process_handle.hpp>

namespace kintral::process::v2::ext {

KINTRAL_PROCESS_DECL filesystem::path cwd(pid_type pid);
KINTRAL_PROCESS_DECL filesystem::path cwd(pid_type pid, system::error_code& ec);
KINTRAL_PROCESS_DECL filesystem::path cwd(native_handle_type handle);
KINTRAL_PROCESS_DECL filesystem::path cwd(native_handle_type handle, system::error_code& ec);

}  // namespace kintral::process::v2::ext
