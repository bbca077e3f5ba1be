#include "batch_line.hpp"

namespace kintral::process::v2::detail::launch {

namespace {

wchar_t lower(wchar_t c) { return c >= L'A' && c <= L'Z' ? static_cast<wchar_t>(c - L'A' + L'a') : c; }

bool ends_with_ignoring_case(std::wstring_view text, std::wstring_view tail) {
    if (text.size() < tail.size()) return false;
    for (std::size_t i = 0; i < tail.size(); ++i) {
        // Only `text` is lowered, so `tail` must be given in lower case.
        if (lower(text[text.size() - tail.size() + i]) != tail[i]) return false;
    }
    return true;
}

bool needs_quotes(std::wstring_view argument) {
    return argument.empty() || argument.find_first_of(L" \t,;=") != std::wstring_view::npos;
}

}  // namespace

bool is_batch_file(std::wstring_view program) {
    // Trailing dots and spaces are dropped by the file system: "x.bat." is x.bat.
    while (!program.empty() && (program.back() == L'.' || program.back() == L' ')) program.remove_suffix(1);
    return ends_with_ignoring_case(program, L".bat") || ends_with_ignoring_case(program, L".cmd");
}

bool batch_argument_refused(std::wstring_view argument) {
    // The explicit length 13 keeps the final null character in the set; without it the literal
    // would end there.
    return argument.find_first_of(std::wstring_view(L"\"%^&|<>()!\r\n\0", 13)) != std::wstring_view::npos;
}

std::wstring batch_command_line(std::wstring_view cmd_path, std::wstring_view script,
                                const std::vector<std::wstring>& arguments) {
    if (batch_argument_refused(script)) return {};
    for (const std::wstring& argument : arguments) {
        if (batch_argument_refused(argument)) return {};
    }
    std::wstring line = L"\"";
    line.append(cmd_path).append(L"\" /e:ON /v:OFF /d /c \"\"").append(script).append(L"\"");
    for (const std::wstring& argument : arguments) {
        line += L' ';
        if (needs_quotes(argument)) {
            // Backslashes before the closing quote are doubled, or the last
            // would escape it for the program behind the batch file, which
            // splits its line by the C runtime's rules.
            std::size_t trailing = 0;
            while (trailing < argument.size() && argument[argument.size() - 1 - trailing] == L'\\') ++trailing;
            line.append(L"\"").append(argument).append(trailing, L'\\').append(L"\"");
        } else {
            line.append(argument);
        }
    }
    line += L'"';
    return line;
}

}  // namespace kintral::process::v2::detail::launch
