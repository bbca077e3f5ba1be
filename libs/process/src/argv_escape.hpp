// Quoting of one argument for a Windows command line, so that the C
// runtime's (and CommandLineToArgvW's) splitting gives it back unchanged.
// Plain code over UTF-16 code units of any character type, so that it is
// built and tested on every platform.
#pragma once

#include <cstddef>

namespace kintral::process::v2::detail {

template <class Char>
bool needs_enclosing_quotes(const Char* text, std::size_t size) noexcept {
    for (std::size_t i = 0; i < size; ++i) {
        if (text[i] == Char(' ') || text[i] == Char('\t')) return true;
    }
    return false;
}

template <class Char>
std::size_t escaped_argv_length(const Char* text, std::size_t size) noexcept {
    if (size == 0) return 2;
    const bool enclosed = needs_enclosing_quotes(text, size);
    std::size_t length = size + (enclosed ? 2 : 0);
    std::size_t backslashes = 0;  // the run directly before the current character
    for (std::size_t i = 0; i < size; ++i) {
        if (text[i] == Char('\\')) {
            ++backslashes;
            continue;
        }
        if (text[i] == Char('"')) length += backslashes + 1;
        backslashes = 0;
    }
    if (enclosed) length += backslashes;  // doubled before the closing quote
    return length;
}

// Writes the escaped argument (no terminating NUL); 0 when `capacity` is
// below its length, with nothing written.
template <class Char>
std::size_t escape_argv_string(Char* out, std::size_t capacity, const Char* text, std::size_t size) noexcept {
    const std::size_t length = escaped_argv_length(text, size);
    if (capacity < length) return 0;
    if (size == 0) {
        out[0] = Char('"');
        out[1] = Char('"');
        return 2;
    }
    const bool enclosed = needs_enclosing_quotes(text, size);
    std::size_t written = 0;
    auto put = [&](Char c, std::size_t count) {
        for (std::size_t i = 0; i < count; ++i) out[written++] = c;
    };
    if (enclosed) put(Char('"'), 1);
    std::size_t backslashes = 0;
    for (std::size_t i = 0; i < size; ++i) {
        const Char c = text[i];
        if (c == Char('\\')) {
            ++backslashes;
            continue;
        }
        put(Char('\\'), c == Char('"') ? 2 * backslashes + 1 : backslashes);
        put(c, 1);
        backslashes = 0;
    }
    put(Char('\\'), enclosed ? 2 * backslashes : backslashes);
    if (enclosed) put(Char('"'), 1);
    return written;
}

}  // namespace kintral::process::v2::detail
