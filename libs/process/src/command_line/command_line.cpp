#include <kintral/process/v2/command_line.hpp>

#include <cerrno>

#include "command_line/argv_escape.hpp"
#include "errors/error_site.hpp"
#include "errors/throw_on_error.hpp"

namespace kintral::process::v2::command_line {

namespace {

#if defined(_WIN32)
constexpr int invalid_argument = 87;  // ERROR_INVALID_PARAMETER
#else
constexpr int invalid_argument = EINVAL;
#endif

}  // namespace

std::size_t escaped_argv_length(std::u16string_view argument) noexcept {
    return detail::escaped_argv_length(argument.data(), argument.size());
}

std::size_t escape_argv_string(char16_t* out, std::size_t capacity, std::u16string_view argument) noexcept {
    return detail::escape_argv_string(out, capacity, argument.data(), argument.size());
}

std::u16string join_escaped(const std::u16string_view* elements, std::size_t count, system::error_code& ec) {
    std::u16string line;
    if (!detail::join_command_line(elements, count, line)) KINTRAL_RECORD_ERROR(ec, invalid_argument, "join_escaped");
    return line;
}

std::u16string join_escaped(const std::u16string_view* elements, std::size_t count) {
    return detail::throw_on_error("join_escaped", [&](system::error_code& ec) { return join_escaped(elements, count, ec); });
}

}  // namespace kintral::process::v2::command_line
