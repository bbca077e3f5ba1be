#include "command_line/posix_words.hpp"

namespace kintral::process::v2::detail {

namespace {

constexpr bool is_blank(char c) noexcept { return c == ' ' || c == '\t' || c == '\n'; }

// Characters that mean nothing to a shell in any position of a word.
constexpr bool is_plain(char c) noexcept {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
           c == '_' || c == '-' || c == '.' || c == '/' || c == ',' || c == '+' || c == ':' ||
           c == '@' || c == '%';
}

constexpr bool escapable_in_double_quotes(char c) noexcept {
    return c == '$' || c == '`' || c == '"' || c == '\\' || c == '\n';
}

}  // namespace

bool split_posix_words(std::string_view text, std::vector<std::string>& words) {
    std::string word;
    bool in_word = false;  // a word has begun, even if it is still empty ('')
    std::size_t i = 0;
    const std::size_t n = text.size();
    while (i < n) {
        const char c = text[i];
        if (is_blank(c)) {
            if (in_word) words.push_back(std::move(word));
            word.clear();
            in_word = false;
            ++i;
        } else if (c == '\\') {
            if (i + 1 == n) return false;
            if (text[i + 1] != '\n') {
                word += text[i + 1];
                in_word = true;
            }
            i += 2;
        } else if (c == '\'') {
            const std::size_t close = text.find('\'', i + 1);
            if (close == std::string_view::npos) return false;
            word.append(text.substr(i + 1, close - i - 1));
            in_word = true;
            i = close + 1;
        } else if (c == '"') {
            in_word = true;
            ++i;
            for (;;) {
                if (i == n) return false;
                const char d = text[i];
                if (d == '"') break;
                if (d == '\\' && i + 1 < n && escapable_in_double_quotes(text[i + 1])) {
                    if (text[i + 1] != '\n') word += text[i + 1];
                    i += 2;
                } else {
                    word += d;
                    ++i;
                }
            }
            ++i;  // the closing quote
        } else {
            word += c;
            in_word = true;
            ++i;
        }
    }
    if (in_word) words.push_back(std::move(word));
    return true;
}

void append_posix_quoted(std::string& text, std::string_view word) {
    bool plain = !word.empty();
    for (char c : word) plain = plain && is_plain(c);
    if (plain) {
        text.append(word);
        return;
    }
    text += '\'';
    for (char c : word) {
        if (c == '\'') {
            text += "'\\''";
        } else {
            text += c;
        }
    }
    text += '\'';
}

}  // namespace kintral::process::v2::detail
