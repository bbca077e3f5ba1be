// Reading another process's /proc files while a pidfd holds the process, so
// that an answer never describes a later process that took over its id.
#pragma once

#include <sys/types.h>

#include <string>

#include <kintral/process/v2/process_handle.hpp>

namespace kintral::process::v2::detail::ext {

// What to read, and how.
enum class proc_entry { cmdline, environ, exe, cwd };

// The process behind a pidfd: its id in our pid namespace, or ESRCH when it
// has been released, EBADF when the descriptor is no pidfd.
int pid_of_pidfd(int pidfd, pid_t& pid) noexcept;

// Reads `entry` of process `pid` (held by `pidfd`) into `data`: a file's
// whole content, or a link's target. Returns 0 or an errno value:
//   ESRCH        the process ended or was released (a zombie included)
//   EACCES/EPERM the process is not ours to inspect
//   ENOENT       a kernel thread's executable (it runs no program)
//   EMEDIUMTYPE  /proc is not the kernel's process file system
int read_held(int pidfd, pid_t pid, proc_entry entry, std::string& data);

// The same for a process known by id: a pidfd is opened for the read.
int read_by_pid(pid_type pid, proc_entry entry, std::string& data);

// The same for a process known by pidfd.
int read_by_handle(int pidfd, proc_entry entry, std::string& data);

}  // namespace kintral::process::v2::detail::ext
