// The process table read from a procfs tree. The root is a parameter so that
// tests can point it at a tree of their own; the library uses "/proc".
#pragma once

#include <vector>

#include <kintral/process/v2/pid.hpp>

namespace kintral::process::v2::detail::procfs {

inline constexpr const char* default_root = "/proc";

std::vector<pid_type> list_pids(const char* root, system::error_code& ec);

// The parent recorded for `pid`, or no_parent_pid when `pid` has no entry.
pid_type read_parent(const char* root, pid_type pid, system::error_code& ec);

// The processes whose recorded parent is `pid`. Uses the kernel's per-thread
// children lists when it has them, else a scan of every process.
std::vector<pid_type> list_children(const char* root, pid_type pid, system::error_code& ec);

// The same by reading every process's stat.
std::vector<pid_type> scan_children(const char* root, pid_type pid, system::error_code& ec);

}  // namespace kintral::process::v2::detail::procfs
