// The process table read from a procfs tree. The tree is a parameter so that
// tests can point it at one of their own; the library reads the kernel's
// /proc.
#pragma once

#include <vector>

#include <kintral/process/v2/pid.hpp>

namespace kintral::process::v2::detail::procfs {

struct tree {
    const char* root;
    // The kernel's /proc: when an answer looks empty (the caller's own
    // process missing, an id without an entry), the file-system type of the
    // root is checked, so that an empty or foreign file system mounted there
    // gives EMEDIUMTYPE (or the error of reaching it) instead of an empty answer.
    bool must_be_procfs;
};

inline constexpr tree kernel_proc{"/proc", true};

// 0 when the tree's answers can be trusted, else the errno value that says
// why not (EMEDIUMTYPE: not the kernel's process file system). Meant for
// where an answer looks empty, so that the common path pays nothing for it.
int check_tree(const tree& proc) noexcept;

// Every process id, in directory order.
std::vector<pid_type> list_pids(const tree& proc, system::error_code& ec);

// The parent recorded for `pid`, or no_parent_pid when no process has that id
// (a thread's id, or a process being released, included).
pid_type read_parent(const tree& proc, pid_type pid, system::error_code& ec);

// The processes whose recorded parent is `pid`. Uses the kernel's per-thread
// children lists when it has them, else a scan of every process.
std::vector<pid_type> list_children(const tree& proc, pid_type pid, system::error_code& ec);

// The same by reading every process's stat.
std::vector<pid_type> scan_children(const tree& proc, pid_type pid, system::error_code& ec);

}  // namespace kintral::process::v2::detail::procfs
