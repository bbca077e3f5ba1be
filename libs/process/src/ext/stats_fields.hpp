// What makes a process_stats out of the readings each platform takes:
// plain code, built and tested everywhere.
#pragma once

#include <cstdint>

#include <kintral/process/v2/ext/stats.hpp>

#include "procfs/proc_text.hpp"

namespace kintral::process::v2::detail::ext {

using v2::ext::process_state;
using v2::ext::process_stats;

// The state that a letter of Linux's stat names.
process_state state_of_stat_letter(char letter) noexcept;

// Facts of the machine that turn stat's ticks and pages into times and bytes.
struct stat_units {
    std::uint64_t ticks_per_second = 100;
    std::int64_t boot_time_seconds = 0;  // btime of /proc/stat, since the epoch
    std::uint64_t page_bytes = 4096;
};

// Everything but the owner, from one stat reading.
process_stats stats_from_stat(pid_type pid, const stat_fields& fields, const stat_units& units);

}  // namespace kintral::process::v2::detail::ext
