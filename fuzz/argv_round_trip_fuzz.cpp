// Fuzz target: any program name and arguments (UTF-16 code units, split at
// U+FFFF, NULs and quotes allowed anywhere) joined into a command line must
// either come back unchanged from the standard splitting, program name
// included, or be refused exactly when a line cannot carry them: a NUL in
// any element, a quote in the program name.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "command_line/argv_escape.hpp"
#include "argv_split.hpp"

namespace escape = kintral::process::v2::detail;

namespace {

// Each argument's escape fills exactly its length, and writes nothing into
// a buffer one unit short.
void check_escape(const std::u16string& argument) {
    const std::size_t length = escape::escaped_argv_length(argument.data(), argument.size());
    std::u16string escaped(length, u'#');
    if (escape::escape_argv_string(escaped.data(), escaped.size(), argument.data(), argument.size()) != length) {
        std::abort();
    }
    std::u16string short_by_one(length, u'#');
    if (length > 0 &&
        (escape::escape_argv_string(short_by_one.data(), length - 1, argument.data(), argument.size()) != 0 ||
         short_by_one != std::u16string(length, u'#'))) {
        std::abort();
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::vector<std::u16string> elements(1);
    for (std::size_t i = 0; i + 1 < size; i += 2) {
        char16_t unit;
        std::memcpy(&unit, data + i, 2);
        if (unit == 0xFFFF) {
            elements.emplace_back();
        } else {
            elements.back() += unit;
        }
    }
    bool carriable = elements[0].find(u'"') == std::u16string::npos;
    for (const std::u16string& element : elements) {
        carriable = carriable && element.find(u'\0') == std::u16string::npos;
    }
    for (std::size_t i = 1; i < elements.size(); ++i) check_escape(elements[i]);

    const std::vector<std::u16string_view> views(elements.begin(), elements.end());
    std::u16string line = u"untouched";
    const bool joined = escape::join_command_line(views.data(), views.size(), line);
    if (joined != carriable) std::abort();
    if (!joined) {
        if (line != u"untouched") std::abort();
        return 0;
    }
    if (kintral::test::split_command_line(line) != elements) std::abort();
    return 0;
}
