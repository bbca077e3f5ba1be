// Parsing of the text that Linux's /proc gives about processes. Pure text
// handling, so it is built and tested on every platform.
#pragma once

#include <string_view>
#include <vector>

#include <kintral/process/v2/pid.hpp>

namespace kintral::process::v2::detail {

// A whole decimal process id ("1234"); false for anything else, signs,
// blanks and values beyond 32 bits included.
bool parse_pid(std::string_view text, pid_type& pid) noexcept;

// The parent id from the text of /proc/<pid>/stat. The command name in
// parentheses may hold anything, parentheses and blanks included, so the
// fields are read after the last ')': state, then the parent id.
bool parse_stat_parent(std::string_view stat, pid_type& parent) noexcept;

// Appends the ids of a blank-separated list (/proc/<pid>/task/<tid>/children).
bool parse_pid_list(std::string_view text, std::vector<pid_type>& pids);

}  // namespace kintral::process::v2::detail
