// Fuzz target: any arguments (UTF-16 code units, split at U+0000), escaped
// and joined after a program name, must come back unchanged from the
// standard splitting.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "argv_escape.hpp"
#include "argv_split.hpp"

namespace escape = kintral::process::v2::detail;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::vector<std::u16string> arguments(1);
    for (std::size_t i = 0; i + 1 < size; i += 2) {
        char16_t unit;
        std::memcpy(&unit, data + i, 2);
        if (unit == 0) {
            arguments.emplace_back();
        } else {
            arguments.back() += unit;
        }
    }
    std::u16string line = u"prog.exe";
    for (const std::u16string& argument : arguments) {
        const std::size_t length = escape::escaped_argv_length(argument.data(), argument.size());
        std::u16string escaped(length, u'#');
        if (escape::escape_argv_string(escaped.data(), escaped.size(), argument.data(), argument.size()) != length) {
            std::abort();
        }
        if (length > 0 && escape::escape_argv_string(escaped.data(), length - 1, argument.data(), argument.size()) != 0) {
            std::abort();
        }
        line += u' ';
        line += escaped;
    }
    const std::vector<std::u16string> split = kintral::test::split_command_line(line);
    if (split.size() != arguments.size() + 1) std::abort();
    for (std::size_t i = 0; i < arguments.size(); ++i) {
        if (split[i + 1] != arguments[i]) std::abort();
    }
    return 0;
}
