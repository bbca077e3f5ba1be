// Reading back a trace or crash report: the raw frame lines that
// to_string and the crash report print, "#N 0xADDRESS (module+0xoffset)"
// with " [fault]" and " build-id=HEX" after it. Plain parsing, shared by
// every platform and driven directly by the tests and the fuzz target.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace kintral::stacktrace::detail::symbols {

struct raw_frame_line {
    std::string_view indent;  // what comes before '#'
    unsigned long index = 0;
    std::uintptr_t address = 0;
    std::string_view module;
    std::uintptr_t offset = 0;
    bool fault = false;
    std::string_view build_id;  // empty: none given
};

// The parts of one line (without its '\n'), or nothing for any other line.
std::optional<raw_frame_line> parse_raw_frame_line(std::string_view line);

}  // namespace kintral::stacktrace::detail::symbols
