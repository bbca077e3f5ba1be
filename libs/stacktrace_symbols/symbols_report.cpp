/*
 * Parses one printed frame line from left to right: each helper checks for a piece at the front of
 * a view and, on success, cuts it off, so the next helper starts where the last one stopped.
 * Nothing is copied, so the text fields of the result point into the caller's line and live no
 * longer than it does.
 */
#include "symbols_report.hpp"

namespace kintral::stacktrace::detail::symbols {

namespace {

bool is_hex_digit(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

unsigned hex_value(char c) {
    if (c >= '0' && c <= '9') return static_cast<unsigned>(c - '0');
    // Setting bit 0x20 turns an upper-case letter into lower case: 'B' becomes 'b', giving 1 + 10
    // = 11. The caller must have checked the digit.
    return static_cast<unsigned>((c | 0x20) - 'a' + 10);
}

// "0x" and hex digits at the start of `text`, taken off it; false when
// there are none or the number does not fit.
bool take_hex(std::string_view& text, std::uintptr_t& value) {
    if (text.size() < 3 || text[0] != '0' || text[1] != 'x' || !is_hex_digit(text[2])) return false;
    std::size_t i = 2;
    value = 0;
    for (; i < text.size() && is_hex_digit(text[i]); ++i) {
        // A value above this has bits in its top four, which the shift would lose. Leading zeros
        // are accepted in any number.
        if (value > (UINTPTR_MAX >> 4)) return false;
        value = value << 4 | hex_value(text[i]);
    }
    text.remove_prefix(i);
    return true;
}

bool take_decimal(std::string_view& text, unsigned long& value) {
    std::size_t i = 0;
    value = 0;
    for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
        const unsigned long digit = static_cast<unsigned long>(text[i] - '0');
        // Tests value * 10 + digit against the maximum without computing it, as the unsigned
        // result would wrap unnoticed.
        if (value > (static_cast<unsigned long>(-1) - digit) / 10) return false;
        value = value * 10 + digit;
    }
    if (i == 0) return false;
    text.remove_prefix(i);
    return true;
}

// Leaves `text` untouched on a mismatch, which lets the optional parts be tried in turn.
bool take(std::string_view& text, std::string_view part) {
    if (text.substr(0, part.size()) != part) return false;
    text.remove_prefix(part.size());
    return true;
}

}  // namespace

std::optional<raw_frame_line> parse_raw_frame_line(std::string_view line) {
    raw_frame_line parsed;
    const std::size_t hash = line.find_first_not_of(" \t");
    if (hash == std::string_view::npos || line[hash] != '#') return std::nullopt;
    parsed.indent = line.substr(0, hash);
    std::string_view rest = line.substr(hash + 1);
    if (!take_decimal(rest, parsed.index) || !take(rest, " ") || !take_hex(rest, parsed.address) || !take(rest, " (")) {
        return std::nullopt;
    }
    // The module runs to the last "+0x" whose offset closes the token: a
    // path may hold '+' and parentheses of its own.
    const std::size_t close = rest.rfind(')');
    if (close == std::string_view::npos) return std::nullopt;
    std::string_view tail = rest.substr(close + 1);
    // In "/opt/a+0x1(b)+0x2f)" the last "+0x" gives module "/opt/a+0x1(b)" and offset 0x2f. A
    // module of no characters is refused.
    const std::size_t plus = rest.substr(0, close).rfind("+0x");
    if (plus == std::string_view::npos || plus == 0) return std::nullopt;
    parsed.module = rest.substr(0, plus);
    std::string_view offset_text = rest.substr(plus + 1, close - plus - 1);
    if (!take_hex(offset_text, parsed.offset) || !offset_text.empty()) return std::nullopt;
    if (take(tail, " [fault]")) parsed.fault = true;
    if (take(tail, " build-id=")) {
        std::size_t i = 0;
        while (i < tail.size() && is_hex_digit(tail[i])) ++i;
        if (i == 0) return std::nullopt;
        parsed.build_id = tail.substr(0, i);
        tail.remove_prefix(i);
    }
    // A lone carriage return is let through for text with Windows line ends.
    if (!tail.empty() && tail != "\r") return std::nullopt;
    return parsed;
}

}  // namespace kintral::stacktrace::detail::symbols
