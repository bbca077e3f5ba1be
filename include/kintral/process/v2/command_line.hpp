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
#include <kintral/system/error_code.hpp>

namespace kintral::process::v2::command_line {

// The number of UTF-16 code units that escape_argv_string writes for `argument`.
KINTRAL_PROCESS_DECL std::size_t escaped_argv_length(std::u16string_view argument) noexcept;

// Writes `argument` escaped into `out` (no terminating NUL) and returns the
// code units written, or 0 with nothing written when `capacity` is too small.
KINTRAL_PROCESS_DECL std::size_t escape_argv_string(char16_t* out, std::size_t capacity,
                                                     std::u16string_view argument) noexcept;

// A whole command line: the program name (the first element) first, then
// each argument escaped, separated by single spaces. The program name is
// read by a rule of its own (up to the next blank, or between quotes, with
// no escapes), so it is written as it is, in quotes when it holds a space
// or tab. Refused with EINVAL (Windows: ERROR_INVALID_PARAMETER): a program
// name that holds a quote, and a NUL in any element, which CreateProcessW
// would take as the end of the line.
KINTRAL_PROCESS_DECL std::u16string join_escaped(const std::u16string_view* elements, std::size_t count,
                                                  system::error_code& ec);
// The same; throws kintral::system::system_error ("join_escaped").
KINTRAL_PROCESS_DECL std::u16string join_escaped(const std::u16string_view* elements, std::size_t count);

}  // namespace kintral::process::v2::command_line
