// What a reading of another process's /proc file means when it comes back
// empty or failed. Plain logic over the task's stat, so it is built and
// tested on every platform.
#pragma once

#include "procfs/proc_text.hpp"

namespace kintral::process::v2::detail::ext {

// What is read of another process.
enum class proc_entry { command_line, environment, executable, directory };

// The two that are symbolic links rather than files.
inline bool is_link(proc_entry entry) noexcept {
    return entry == proc_entry::executable || entry == proc_entry::directory;
}

enum class reading_verdict {
    answer_empty,  // truly empty: a kernel thread's, or a process's own choice
    fail,          // with `error`
    read_again,    // the process is in the middle of exec
};

struct judged_reading {
    reading_verdict verdict;
    int error;  // with fail: an errno value
};

// Judges a reading of `entry` that failed with `read_error` or came back
// empty (`read_error` 0), from the stat of the same process read after it
// (`stat_error` 0 and `stat`), or the error of reading that stat.
judged_reading judge_reading(proc_entry entry, int read_error, int stat_error, const stat_fields& stat) noexcept;

}  // namespace kintral::process::v2::detail::ext
