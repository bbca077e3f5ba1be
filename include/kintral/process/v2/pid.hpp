// Process id queries: the calling process, all processes, parent, children.
#pragma once

#include <cstdint>
#include <vector>

#include <kintral/process/v2/error.hpp>

namespace kintral::process::v2 {

// An unsigned 32-bit process id: unsigned long where that is 32 bits wide
// (Windows), a 32-bit integer elsewhere.
#if defined(_WIN32)
using pid_type = unsigned long;
#else
using pid_type = std::uint32_t;
#endif

// What parent_pid answers when the process table has no entry for the id.
inline constexpr pid_type no_parent_pid = static_cast<pid_type>(-1);

KINTRAL_PROCESS_DECL pid_type current_pid();

KINTRAL_PROCESS_DECL std::vector<pid_type> all_pids(system::error_code& ec);
KINTRAL_PROCESS_DECL std::vector<pid_type> all_pids();

KINTRAL_PROCESS_DECL pid_type parent_pid(pid_type pid, system::error_code& ec);
KINTRAL_PROCESS_DECL pid_type parent_pid(pid_type pid);

KINTRAL_PROCESS_DECL std::vector<pid_type> child_pids(pid_type pid, system::error_code& ec);
KINTRAL_PROCESS_DECL std::vector<pid_type> child_pids(pid_type pid);

}  // namespace kintral::process::v2
