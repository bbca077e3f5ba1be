// Platform-neutral pieces of message text: trimming and the fallback text.
#pragma once

#include <cstddef>
#include <cstdio>
#include <string>

namespace kintral::system::detail {

// Length of `text` once trailing line breaks and then one final full stop are
// dropped; `length` excludes any terminating NUL.
constexpr std::size_t trimmed_message_length(const char* text, std::size_t length) noexcept {
    while (length > 0 && (text[length - 1] == '\n' || text[length - 1] == '\r')) --length;
    if (length > 0 && text[length - 1] == '.') --length;
    return length;
}

// The same trimming done in place on a NUL-terminated buffer holding `length`
// characters, overwriting what is dropped with NUL.
inline void trim_message_in_place(char* buffer, std::size_t length) noexcept {
    const std::size_t kept = trimmed_message_length(buffer, length);
    for (std::size_t i = kept; i < length; ++i) buffer[i] = '\0';
}

// Copies `text` into a buffer of `length` > 0 characters, cut to fit, NUL-terminated.
inline void copy_truncated(const char* text, char* buffer, std::size_t length) noexcept {
    std::size_t count = 0;
    while (count + 1 < length && text[count] != '\0') {
        buffer[count] = text[count];
        ++count;
    }
    buffer[count] = '\0';
}

// Formats `format` with one int into a buffer of `length` > 0, cut to fit.
inline void format_truncated(const char* format, int value, char* buffer, std::size_t length) noexcept {
    char scratch[64];  // the longest of our texts with any int
    std::snprintf(scratch, sizeof scratch, format, value);
    copy_truncated(scratch, buffer, length);
}

inline void format_unknown_error(int value, char* buffer, std::size_t length) noexcept {
    format_truncated("Unknown error (%d)", value, buffer, length);
}

inline std::string unknown_error_text(int value) {
    char scratch[32];  // "Unknown error (" + any int + ")"
    format_unknown_error(value, scratch, sizeof scratch);
    return scratch;
}

}  // namespace kintral::system::detail
