// How the library builds shells beyond the public constructor.
#pragma once

#include <string_view>
#include <vector>

#include <kintral/process/v2/shell.hpp>

namespace kintral::process::v2::detail {

struct shell_access {
#if !defined(_WIN32)
    // A shell holding exactly `argv`, its text the words joined with POSIX
    // quoting, without splitting anything again.
    static shell from_argv(const std::vector<std::string_view>& argv);
#endif
};

}  // namespace kintral::process::v2::detail
