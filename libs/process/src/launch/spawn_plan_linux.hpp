// What a Linux spawn prepares before the child exists: argument and
// environment arrays, the paths to try, the child's three streams.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include <kintral/process/v2/command.hpp>

#include "procfs/unique_fd_linux.hpp"

namespace kintral::process::v2::detail::launch {

enum class spawn_step { none, stdio, directory, exec };

// Why a spawn was refused before the child existed, and at which step.
struct refusal {
    int error = 0;  // 0: none
    spawn_step step = spawn_step::exec;
    explicit operator bool() const noexcept { return error != 0; }
};

// What the child reads, and where it writes why it failed.
struct spawn_plan {
    const char* const* candidates = nullptr;  // paths to exec, in order
    std::size_t candidate_count = 0;
    char* const* argv = nullptr;
    char* const* envp = nullptr;
    const char* directory = nullptr;  // null: the parent's
    int sources[3] = {-1, -1, -1};    // what becomes 0, 1 and 2; -1: the parent's own
    long descriptor_limit = 1024;     // the hard RLIMIT_NOFILE: where marking one by one stops
    bool keep_signal_dispositions = false;  // ignored signals and the mask kept, as exec keeps them
    unsigned long signal_mask = 0;    // the calling thread's mask, for a child that keeps it
    bool new_process_group = false;   // setpgid(0, 0) before exec
    bool end_with_parent = false;     // PR_SET_PDEATHSIG, then a check that the parent still lives
    long parent = 0;                  // the parent's id, for that check
    spawn_step failed_step = spawn_step::none;
    int error = 0;

    int fail(spawn_step step, int error_value) noexcept {
        failed_step = step;
        error = error_value;
        return 127;
    }
};

struct spawn_parts {
    spawn_plan plan;
    std::vector<std::string> arguments;
    std::vector<std::string> environment;
    std::vector<std::string> candidate_paths;
    std::vector<char*> argv;
    std::vector<char*> envp;
    std::vector<const char*> candidates;
    std::string directory;
    unique_fd child_ends[3];  // the child's ends, closed in the parent once it has started
    pipe_end parent_stdin;
    pipe_end parent_stdout;
    pipe_end parent_stderr;
};

// Fills `parts` for `c`, or says why not: EINVAL for a text holding a NUL
// or a bad variable name, ENOENT for an empty program (at exec); a stream
// that cannot be opened (at stdio); ENOENT for an empty directory, EINVAL
// for one holding a NUL (at directory).
refusal prepare(const command& c, std::vector<std::string> inherited_environment, spawn_parts& parts);

// The child's environment: the inherited entries (none when cleared) with
// the changes applied in order; a set replaces every entry of its name.
std::vector<std::string> child_environment(std::vector<std::string> inherited, bool cleared,
                                           const std::vector<command::environment_change>& changes);

// The paths to exec for `program`: itself when it holds a '/', else each
// directory of `path` (an empty one is the current directory) joined to it.
std::vector<std::string> program_candidates(std::string_view program, const char* path);

// Reaps the released children that have ended.
void reap_released() noexcept;

}  // namespace kintral::process::v2::detail::launch
