// Quoting of one argument for a Windows command line, so that the C
// runtime's (and CommandLineToArgvW's) splitting gives it back unchanged,
// and of a whole line, whose first element (the program name) is read by a
// rule of its own. Plain code over UTF-16 code units of any character type,
// so that it is built and tested on every platform.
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

// The program name is read up to the next space or tab, or from a leading
// quote to the next quote, with no escapes at all: it is written as it is,
// in quotes when it holds a blank (or is empty). A quote cannot be carried
// there, nor can a NUL anywhere in a line (CreateProcessW stops at it).
template <class Char>
bool program_name_carriable(const Char* text, std::size_t size) noexcept {
    for (std::size_t i = 0; i < size; ++i) {
        if (text[i] == Char('"') || text[i] == Char(0)) return false;
    }
    return true;
}

template <class Char>
bool argument_carriable(const Char* text, std::size_t size) noexcept {
    for (std::size_t i = 0; i < size; ++i) {
        if (text[i] == Char(0)) return false;
    }
    return true;
}

template <class Char>
bool program_name_quoted(const Char* text, std::size_t size) noexcept {
    return size == 0 || needs_enclosing_quotes(text, size);
}

// A whole command line: the program name by its rule, then each argument
// escaped, separated by single spaces. False, with `line` untouched, when an
// element cannot be carried (see above). `View` has data() and size().
template <class View, class String>
bool join_command_line(const View* elements, std::size_t count, String& line) {
    using Char = typename String::value_type;
    if (count == 0) {
        line.clear();
        return true;
    }
    if (!program_name_carriable(elements[0].data(), elements[0].size())) return false;
    const bool quoted = program_name_quoted(elements[0].data(), elements[0].size());
    std::size_t length = elements[0].size() + (quoted ? 2 : 0) + (count - 1);
    for (std::size_t i = 1; i < count; ++i) {
        if (!argument_carriable(elements[i].data(), elements[i].size())) return false;
        length += escaped_argv_length(elements[i].data(), elements[i].size());
    }
    String joined(length, Char(' '));
    std::size_t at = 0;
    if (quoted) joined[at++] = Char('"');
    for (std::size_t k = 0; k < elements[0].size(); ++k) joined[at++] = elements[0].data()[k];
    if (quoted) joined[at++] = Char('"');
    for (std::size_t i = 1; i < count; ++i) {
        ++at;  // the space
        at += escape_argv_string(joined.data() + at, joined.size() - at, elements[i].data(), elements[i].size());
    }
    line = std::move(joined);
    return true;
}

}  // namespace kintral::process::v2::detail
