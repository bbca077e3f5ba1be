// Splitting of a Windows command line, for the tests: a reference written
// from the C runtime's rules, and on Windows the platform's own.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace kintral::test {

// Space and tab separate arguments outside quotes; a quote toggles quoting;
// 2n backslashes before a quote give n backslashes and a toggling quote,
// 2n + 1 give n backslashes and a literal quote; other backslashes are
// literal. The first element (the program) is read by a rule of its own:
// quotes toggle quoting and are dropped, backslashes are plain characters,
// and an unquoted space or tab ends it.
inline std::vector<std::u16string> split_command_line(std::u16string_view line) {
    std::vector<std::u16string> arguments;
    std::size_t i = 0;
    if (line.empty()) return arguments;
    std::u16string program;
    for (bool quoted = false; i < line.size() && (quoted || (line[i] != u' ' && line[i] != u'\t')); ++i) {
        if (line[i] == u'"') {
            quoted = !quoted;
        } else {
            program += line[i];
        }
    }
    arguments.push_back(std::move(program));
    while (true) {
        while (i < line.size() && (line[i] == u' ' || line[i] == u'\t')) ++i;
        if (i == line.size()) return arguments;
        std::u16string argument;
        bool quoted = false;
        while (i < line.size() && (quoted || (line[i] != u' ' && line[i] != u'\t'))) {
            std::size_t backslashes = 0;
            while (i < line.size() && line[i] == u'\\') {
                ++backslashes;
                ++i;
            }
            if (i < line.size() && line[i] == u'"') {
                argument.append(backslashes / 2, u'\\');
                if (backslashes % 2 == 1) {
                    argument += u'"';
                } else {
                    quoted = !quoted;
                }
                ++i;
            } else {
                argument.append(backslashes, u'\\');
                if (i < line.size() && (quoted || (line[i] != u' ' && line[i] != u'\t'))) argument += line[i++];
            }
        }
        arguments.push_back(std::move(argument));
    }
}

#if defined(_WIN32)
// CommandLineToArgvW's split of `line`.
std::vector<std::u16string> split_with_platform(const std::u16string& line);
#endif

}  // namespace kintral::test
