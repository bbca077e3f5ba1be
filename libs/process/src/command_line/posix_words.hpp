// POSIX shell quoting without expansion: splitting a text into words and
// joining words into a text that splits back into them. Plain code, built
// and tested on every platform.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace kintral::process::v2::detail {

// Splits `text` into words as a POSIX shell does before any expansion:
// blanks (space, tab, newline) separate words; '...' is literal; inside
// "..." a backslash escapes only $ ` " \ and newline; outside quotes a
// backslash takes the next character literally, and backslash-newline is
// removed. Returns false for an unclosed quote or a trailing backslash.
bool split_posix_words(std::string_view text, std::vector<std::string>& words);

// Appends `word` so that split_posix_words gives it back as one word: bare
// when it holds only characters no shell treats specially, otherwise in
// single quotes with each ' written as '\''.
void append_posix_quoted(std::string& text, std::string_view word);

// The words joined by single spaces, each quoted as above.
template <class Words>
std::string join_posix_quoted(const Words& words) {
    std::string text;
    for (const auto& word : words) {
        if (!text.empty()) text += ' ';
        append_posix_quoted(text, word);
    }
    return text;
}

}  // namespace kintral::process::v2::detail
