// kintral-proc: the command-line front of the process library.
#pragma once

#include <iosfwd>
#include <string>
#include <vector>

namespace kintral::proc_tool {

// Exit statuses.
inline constexpr int exit_ok = 0;
inline constexpr int exit_failed = 1;  // the query failed or found nothing
inline constexpr int exit_usage = 2;   // the command line is wrong

// Runs one command (arguments without the program name); writes results to
// `out` and messages to `err`, and returns the exit status.
int run(const std::vector<std::string>& arguments, std::ostream& out, std::ostream& err);

}  // namespace kintral::proc_tool
