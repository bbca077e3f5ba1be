// The constant record of one error site: file, function, line and column.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>

namespace kintral {

// Error codes keep a record's address in their state word with bit 0 as the
// failure flag, so records must be at least 4-byte aligned: their pointer
// members make them so on every platform (checked below; an alignas(4)
// would ask for less than that, which the language does not allow).
class source_location {
public:
    constexpr source_location() noexcept = default;
    constexpr source_location(const char* file, const char* function, std::uint32_t line,
                              std::uint32_t column) noexcept
        : file_(file), function_(function), line_(line), column_(column) {}

    constexpr const char* file_name() const noexcept { return file_; }
    constexpr const char* function_name() const noexcept { return function_; }
    constexpr std::uint32_t line() const noexcept { return line_; }
    constexpr std::uint32_t column() const noexcept { return column_; }

    std::string to_string() const {
        if (line_ == 0) return "(unknown source location)";
        std::string text = file_;
        append_number(text, line_);
        if (column_ != 0) append_number(text, column_);
        if (*function_ != '\0') {
            text += " in function '";
            text += function_;
            text += '\'';
        }
        return text;
    }

private:
    static void append_number(std::string& text, std::uint32_t number) {
        char scratch[16];  // ":" and any 32-bit unsigned number fit
        std::snprintf(scratch, sizeof scratch, ":%lu", static_cast<unsigned long>(number));
        text += scratch;
    }

    const char* file_ = "";
    const char* function_ = "";
    std::uint32_t line_ = 0;
    std::uint32_t column_ = 0;
};

static_assert(alignof(source_location) >= 4, "an error code keeps a flag in the address's low bits");

namespace detail {
// The no-location record that codes without a site report.
inline constexpr source_location no_location{};
}  // namespace detail

}  // namespace kintral
