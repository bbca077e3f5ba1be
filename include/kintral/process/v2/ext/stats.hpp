// What a process is doing: its name, state, owner, start time, CPU time,
// memory and threads, for one process or every one.
//
// Linux reads nearly everything from one reading of /proc/<pid>/stat (the
// owner is the uid of that file, the start time btime plus the start tick);
// Windows takes the whole table from one NtQuerySystemInformation
// (SystemProcessInformation), which needs no handle to any process: only
// `user` needs the process's token.
//
// A zombie is answered with state `zombie` and what the kernel still has,
// never with an error. By pid, an answer is one process's: never a mix of
// two that held the id. Where the owner cannot be read, `user` is empty and
// the rest is answered.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

#include <kintral/process/v2/process_handle.hpp>

namespace kintral::process::v2::ext {

enum class process_state { running, sleeping, disk_sleep, stopped, traced, zombie, dead, idle, unknown };

struct process_stats {
    pid_type pid = 0;
    pid_type parent = 0;
    std::string name;                 // the kernel's name for it: Linux comm, Windows image file name
    process_state state = process_state::unknown;
    std::chrono::system_clock::time_point start_time;  // when it started, to the kernel's tick
    std::chrono::nanoseconds user_time{0}, system_time{0};  // CPU time used so far
    std::uint64_t resident_bytes = 0;  // Linux RSS; Windows working set
    std::uint64_t virtual_bytes = 0;   // Linux VSZ; Windows the commit charge (PagefileUsage)
    std::uint32_t threads = 0;
    int priority = 0;                  // Linux nice (-20..19); Windows base priority
    std::string user;                  // owner's account name ("DOMAIN\\name" on Windows); the decimal uid when it has no name; empty where access is refused
};

// Of a process that has ended: the usual "no such process" (Linux ESRCH;
// Windows ERROR_INVALID_PARAMETER).
KINTRAL_PROCESS_DECL process_stats stats(pid_type pid);
KINTRAL_PROCESS_DECL process_stats stats(pid_type pid, system::error_code& ec);
// The process the handle holds, or an error: never another that took its id.
KINTRAL_PROCESS_DECL process_stats stats(native_handle_type handle);
KINTRAL_PROCESS_DECL process_stats stats(native_handle_type handle, system::error_code& ec);
// Every process visible, in pid order; one that ends during the walk is
// left out, never a failure.
KINTRAL_PROCESS_DECL std::vector<process_stats> all_stats();
KINTRAL_PROCESS_DECL std::vector<process_stats> all_stats(system::error_code& ec);

// The one-letter form `ps` shows: R S D T t Z X I, '?' for unknown.
KINTRAL_PROCESS_DECL char state_letter(process_state state) noexcept;
// Its word: "running", "sleeping", "disk_sleep", ... as the enumerator is named.
KINTRAL_PROCESS_DECL const char* state_name(process_state state) noexcept;

}  // namespace kintral::process::v2::ext
