// Escaping of arguments for a Windows command line, on every platform: the
// text that a program builds here for a Windows process (or hands to one
// over the network) splits back into exactly these arguments by the C
// runtime's rules, the rules of CommandLineToArgvW.
//
// Not for batch files: cmd.exe splits a batch file's command line by rules
// of its own (& | < > ^ % among them), so no escaping of this kind makes
// untrusted arguments safe to pass to one.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include <kintral/process/v2/export.hpp>

namespace kintral::process::v2::command_line {

// The number of UTF-16 code units that escape_argv_string writes for `argument`.
KINTRAL_PROCESS_DECL std::size_t escaped_argv_length(std::u16string_view argument) noexcept;

// Writes `argument` escaped into `out` (no terminating NUL) and returns the
// code units written, or 0 with nothing written when `capacity` is too small.
KINTRAL_PROCESS_DECL std::size_t escape_argv_string(char16_t* out, std::size_t capacity,
                                                     std::u16string_view argument) noexcept;

// A whole command line: each argument escaped, separated by one space.
inline std::u16string join_escaped(const std::u16string_view* arguments, std::size_t count) {
    std::size_t length = count > 0 ? count - 1 : 0;
    for (std::size_t i = 0; i < count; ++i) length += escaped_argv_length(arguments[i]);
    std::u16string line(length, u' ');
    std::size_t at = 0;
    for (std::size_t i = 0; i < count; ++i) {
        if (i > 0) ++at;
        at += escape_argv_string(line.data() + at, line.size() - at, arguments[i]);
    }
    return line;
}

}  // namespace kintral::process::v2::command_line
