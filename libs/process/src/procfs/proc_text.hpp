// Parsing of the text that Linux's /proc gives about processes. Pure text
// handling, so it is built and tested on every platform.
#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

#include <kintral/process/v2/pid.hpp>

namespace kintral::process::v2::detail {

// A whole decimal process id ("1234"); false for anything else, signs,
// blanks and values beyond 32 bits included.
bool parse_pid(std::string_view text, pid_type& pid) noexcept;

// What /proc/<id>/stat says about the task behind an id.
struct stat_fields {
    std::string_view name;  // the command name (comm), inside the text parsed
    char state = 0;         // 'R', 'S', 'Z', 'X' ...
    pid_type parent = 0;    // the recorded parent process
    std::uint64_t flags = 0;  // the kernel's PF_* flags of the task
    // False for a thread other than its process's first: /proc answers for
    // every thread id, although only processes are listed.
    bool thread_group_leader = false;
    // Where the program's code ends (field 27): 0 for a task without
    // memory (a kernel thread, a zombie) and while exec is still loading a
    // new program, 1 for a reader that may not inspect the process. exec
    // sets it after the string extents below, so once it is past 1 they
    // are the new program's for good.
    std::uint64_t end_code = 0;
    // Where the argument and environment strings lie in the process's
    // memory (fields 48 to 51): 0 where end_code is 0 or 1, and on kernels
    // too old to give them.
    std::uint64_t arg_start = 0, arg_end = 0, env_start = 0, env_end = 0;
    // CPU time in clock ticks (fields 14, 15), nice (19), threads (20), the
    // start in ticks after boot (22), virtual bytes (23), resident pages (24).
    std::uint64_t user_ticks = 0, system_ticks = 0;
    std::int64_t nice = 0;
    std::uint64_t threads = 0;
    std::uint64_t start_ticks = 0;
    std::uint64_t virtual_bytes = 0;
    std::int64_t resident_pages = 0;

    bool kernel_thread() const noexcept { return (flags & 0x00200000u) != 0; }  // PF_KTHREAD
    bool program_loaded() const noexcept { return end_code > 1; }

    // A task in state X is being released: it is gone, and its parent field
    // already reads 0.
    bool released() const noexcept { return state == 'X' || state == 'x'; }
    bool is_process() const noexcept { return thread_group_leader && !released(); }
};

// Reads the fields above. The command name in parentheses may hold anything,
// parentheses and blanks included, so the fields are read after the last
// ')': state, parent, flags, (field 38) the exit signal, which the kernel
// gives as -1 exactly for threads that are not a thread-group leader, and
// the string extents where the kernel gives them.
bool parse_stat(std::string_view stat, stat_fields& fields) noexcept;

// Appends the ids of a blank-separated list (/proc/<pid>/task/<tid>/children).
bool parse_pid_list(std::string_view text, std::vector<pid_type>& pids);

}  // namespace kintral::process::v2::detail
