// Fuzz target: the reader of raw frame lines, over any text a user pastes
// (symbolize reads reports and traces of any origin). Any line is read or
// refused without reading outside it; a line it reads, written again from
// its parts, reads back to the same parts.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "symbols_report.hpp"

namespace symbols = kintral::stacktrace::detail::symbols;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string_view text(reinterpret_cast<const char*>(data), size);
    while (!text.empty()) {
        const std::size_t end = text.find('\n');
        const std::string_view line = text.substr(0, end);
        text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
        const auto parsed = symbols::parse_raw_frame_line(line);
        if (!parsed) continue;
        char numbers[96];
        std::snprintf(numbers, sizeof numbers, "#%lu 0x%llx (", parsed->index, static_cast<unsigned long long>(parsed->address));
        std::string again = std::string(parsed->indent) + numbers + std::string(parsed->module);
        std::snprintf(numbers, sizeof numbers, "+0x%llx)", static_cast<unsigned long long>(parsed->offset));
        again += numbers;
        if (parsed->fault) again += " [fault]";
        if (!parsed->build_id.empty()) again += " build-id=" + std::string(parsed->build_id);
        const auto back = symbols::parse_raw_frame_line(again);
        if (!back || back->index != parsed->index || back->address != parsed->address || back->module != parsed->module ||
            back->offset != parsed->offset || back->fault != parsed->fault || back->build_id != parsed->build_id) {
            std::abort();
        }
    }
    return 0;
}
