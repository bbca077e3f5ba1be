// What `run` needs of the platform beyond the library: where a program is
// in the PATH it will get, waiting for its end without reaping it (so that
// how it ended can still be asked), and ending the tool as it ended.
#pragma once

#include <chrono>
#include <optional>
#include <string>

#include <kintral/process/v2/process_handle.hpp>

namespace kintral::proc_tool {

// The program to start for `name` when its PATH is `path`, as execvp and
// env(1) find it (a name holding '/' as it stands); none when no directory
// of it holds such a program. Windows: `name` as it stands.
std::optional<std::string> program_in_path(const std::string& name, const std::string& path);

// The tool's own PATH, or the system's default where it has none.
std::string own_path();

// True once the process has ended, within `timeout` when one is given (never
// earlier); the process is not reaped.
bool ended_within(process::v2::native_handle_type process, std::optional<std::chrono::milliseconds> timeout);

// Linux: SIGINT, SIGTERM and SIGHUP (those this process does not ignore)
// are caught from here on, to be passed to the program's group. Windows:
// nothing (a console's Ctrl-C reaches the whole console already).
void catch_forwarded_signals();

// What ended a wait for the program.
enum class program_wait { ended, timed_out, signalled };

// Waits for the process to end (unreaped), for `timeout` at most when one
// is given, or until a caught signal arrives (its number in `signal`).
program_wait wait_for_program(process::v2::native_handle_type process, std::optional<std::chrono::milliseconds> timeout,
                              int& signal);

// Sends `signal` to the group that `leader` leads (Linux); true while the
// group has a member. Windows: false, having sent nothing.
bool signal_group(process::v2::pid_type leader, int signal) noexcept;

// The signal that ended the process (which has ended and is not reaped), or
// 0. Windows: always 0.
int ending_signal(process::v2::native_handle_type process) noexcept;

// Ends this process by `signal`, as the program it ran was ended, without a
// core dump; returns only where the signal does not end it. Windows: returns.
void end_by_signal(int signal) noexcept;

}  // namespace kintral::proc_tool
