// System category text and mapping on POSIX systems: values are errno numbers.
#pragma once

#include <cstddef>
#include <cstring>
#include <string>

#include <kintral/system/detail/message_text.hpp>
#include <kintral/system/detail/windows_error_map.hpp>

namespace kintral::system::detail {

// strerror_r comes in an XSI form (returns int) and a GNU form (returns the
// text); these two overloads accept either.
inline const char* strerror_r_result(int status, const char* scratch) noexcept {
    return status == 0 ? scratch : nullptr;
}
inline const char* strerror_r_result(const char* text, const char*) noexcept { return text; }

// The system's text for a known errno number, or null for an unknown one.
inline const char* known_errno_text(int value, char* scratch, std::size_t length) noexcept {
#if defined(__GLIBC__) && (__GLIBC__ > 2 || (__GLIBC__ == 2 && __GLIBC_MINOR__ >= 32))
    // glibc invents "Unknown error N" rather than failing; ask it first.
    if (strerrordesc_np(value) == nullptr) return nullptr;
#endif
    return strerror_r_result(strerror_r(value, scratch, length), scratch);
}

inline std::string system_message(int value) {
    char scratch[256];
    const char* text = known_errno_text(value, scratch, sizeof scratch);
    if (text == nullptr) return unknown_error_text(value);
    const std::size_t length = std::strlen(text);
    return std::string(text, trimmed_message_length(text, length));
}

inline char* system_message(int value, char* buffer, std::size_t length) noexcept {
    if (length == 0) return buffer;
    if (length == 1) {
        buffer[0] = '\0';
        return buffer;
    }
    char scratch[256];
    const char* text = known_errno_text(value, scratch, sizeof scratch);
    const std::size_t text_length = text == nullptr ? 0 : std::strlen(text);
    // As with the Windows tables, a text that does not fit counts as no text.
    if (text == nullptr || text_length >= length) {
        format_unknown_error(value, buffer, length);
        return buffer;
    }
    std::memcpy(buffer, text, text_length + 1);
    trim_message_in_place(buffer, text_length);
    return buffer;
}

// Values already are errno numbers.
inline generic_lookup system_value_to_generic(int value) noexcept { return {true, value, value}; }

}  // namespace kintral::system::detail
