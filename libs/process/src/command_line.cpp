#include <kintral/process/v2/command_line.hpp>

#include "argv_escape.hpp"

namespace kintral::process::v2::command_line {

std::size_t escaped_argv_length(std::u16string_view argument) noexcept {
    return detail::escaped_argv_length(argument.data(), argument.size());
}

std::size_t escape_argv_string(char16_t* out, std::size_t capacity, std::u16string_view argument) noexcept {
    return detail::escape_argv_string(out, capacity, argument.data(), argument.size());
}

}  // namespace kintral::process::v2::command_line
