// The helper program the launching tests start, and what its "args" job prints.
#pragma once

#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

#include <kintral/process/v2/command.hpp>

namespace kintral::test {

inline process::v2::command helper(std::initializer_list<std::string_view> arguments) {
    process::v2::command c(KINTRAL_LAUNCH_CHILD);
    c.args(arguments);
    return c;
}

inline std::string args_text(const std::vector<std::string>& arguments) {
    std::string text;
    for (const std::string& a : arguments) text.append(std::to_string(a.size())).append(":").append(a).append("\n");
    return text;
}

}  // namespace kintral::test
