// Fuzz target: the /proc texts that other processes control (a command
// name may hold anything, ")" and line breaks included): stat lines, ids
// and id lists, and the stats made of a stat line. Any bytes are parsed or
// refused without reading outside them; what parses holds together.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>
#include <vector>

#include "ext/stats_fields.hpp"
#include "procfs/proc_text.hpp"

namespace detail = kintral::process::v2::detail;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    detail::stat_fields fields;
    if (detail::parse_stat(text, fields)) {
        // The name lies inside the text, between its first '(' and last ')'.
        if (fields.name.data() < text.data() || fields.name.data() + fields.name.size() > text.data() + text.size()) {
            std::abort();
        }
        const auto stats = detail::ext::stats_from_stat(1, fields, {100, 1700000000, 4096});
        if (stats.name != fields.name || stats.parent != fields.parent) std::abort();
    }
    kintral::process::v2::pid_type pid = 0;
    if (detail::parse_pid(text, pid) && (size == 0 || size > 10)) std::abort();
    std::vector<kintral::process::v2::pid_type> pids;
    (void)detail::parse_pid_list(text, pids);
    return 0;
}
