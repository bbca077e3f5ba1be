// What each platform provides to the launching code of command.cpp and
// child.cpp: starting a command, waiting, ending and releasing a process,
// and reading two pipes at once.
#pragma once

#include <chrono>
#include <optional>
#include <string>

#include <kintral/process/v2/command.hpp>

namespace kintral::process::v2::detail::launch {

// `text` (UTF-8) in the platform's own form; sets `unconvertible` when it
// cannot be converted.
native_string to_native(std::string_view text, bool& unconvertible);

// Starts `c`; on failure records the error at its site and returns a child
// that holds nothing.
child spawn(const command& c, system::error_code& ec);

// The call a wait serves, which names the site of its failure.
enum class wait_call { wait, wait_for, terminate };

// Waits for the process to end (for at least `timeout`, and no longer than
// it takes to see the end after it, when given) and returns its exit code,
// or nothing when it still runs. A Linux child is reaped by it.
std::optional<int> wait_exit(native_handle_type process, std::optional<std::chrono::milliseconds> timeout,
                             wait_call call, system::error_code& ec);

// Records the thread's last system error at the site of the call a failed
// wait served (shared by both backends).
void record_wait_failure(wait_call call, system::error_code& ec);

// Ends the process at once (it may have ended already).
void kill(native_handle_type process, system::error_code& ec);

// Gives up the caller's hold on process `id` that may still run: it is not
// killed, and (Linux) reaped once it has ended, by its id: no descriptor is
// kept for it.
void release(native_handle_type process, pid_type id) noexcept;

// Reads both pipes to their ends at once, so that a child writing much to
// one while the other is full cannot stall; either end may be closed. With
// a deadline, stops there: false when it came first.
bool read_both(pipe_end& out, pipe_end& err, std::string& out_text, std::string& err_text, system::error_code& ec,
               std::optional<std::chrono::steady_clock::time_point> deadline = std::nullopt);

// Ends the group that child `id` leads (Linux: its process group) or the
// job (Windows); one that has ended already is no failure.
void kill_group(pid_type id, void* job, system::error_code& ec);

// Gives up a child's job (Windows), which ends it where it was made to end
// with its last handle; nothing on Linux.
void release_group(void* job) noexcept;

}  // namespace kintral::process::v2::detail::launch
