// Conversion between UTF-8 and the platform's wide text (UTF-16 on Windows,
// UTF-32 on Linux, where wchar_t is 32 bits), and UTF-16 as char16_t on
// every platform. Counts are code units, never including a terminating NUL;
// nothing is read or written beyond the counts given.
//
//   kintral::system::error_code ec;
//   std::size_t size = detail::size_as_wide(text, length, ec);   // ask first
//   std::wstring wide(size, L'\0');
//   detail::convert_to_wide(text, length, wide.data(), wide.size(), ec);
//
// An input count of 0 returns 0 and touches nothing. An output capacity of 0
// asks for the size. A buffer too short gives 0 and value 1 of the UTF-8
// category; ill-formed input is replaced by U+FFFD, not refused. A
// successful call leaves `ec` as it was. On Windows, counts above INT_MAX
// give 0 and ERROR_INVALID_PARAMETER (87) in the system category.
#pragma once

#include <cstddef>

#include <kintral/process/v2/export.hpp>
#include <kintral/system/error_code.hpp>

namespace kintral::process::v2::detail {

KINTRAL_PROCESS_DECL std::size_t convert_to_utf8(const wchar_t* in, std::size_t size, char* out,
                                                 std::size_t capacity, system::error_code& ec);
KINTRAL_PROCESS_DECL std::size_t convert_to_wide(const char* in, std::size_t size, wchar_t* out,
                                                 std::size_t capacity, system::error_code& ec);
KINTRAL_PROCESS_DECL std::size_t size_as_utf8(const wchar_t* in, std::size_t size, system::error_code& ec);
KINTRAL_PROCESS_DECL std::size_t size_as_wide(const char* in, std::size_t size, system::error_code& ec);

// UTF-16 on every platform.
KINTRAL_PROCESS_DECL std::size_t convert_to_utf8(const char16_t* in, std::size_t size, char* out,
                                                 std::size_t capacity, system::error_code& ec);
KINTRAL_PROCESS_DECL std::size_t convert_to_utf16(const char* in, std::size_t size, char16_t* out,
                                                  std::size_t capacity, system::error_code& ec);
KINTRAL_PROCESS_DECL std::size_t size_as_utf8(const char16_t* in, std::size_t size, system::error_code& ec);
KINTRAL_PROCESS_DECL std::size_t size_as_utf16(const char* in, std::size_t size, system::error_code& ec);

}  // namespace kintral::process::v2::detail
