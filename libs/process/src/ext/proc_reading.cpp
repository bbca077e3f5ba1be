#include "proc_reading.hpp"

#include <cerrno>

namespace kintral::process::v2::detail::ext {

namespace {

constexpr judged_reading fail(int error) noexcept { return {reading_verdict::fail, error}; }
constexpr judged_reading answer_empty{reading_verdict::answer_empty, 0};
constexpr judged_reading read_again{reading_verdict::read_again, 0};

// Strings that span nothing, once exec has loaded the program for good:
// while it loads, the extents pass through other values (both 0, both at
// the same address) before they are final.
bool spans_nothing(const stat_fields& stat, std::uint64_t start, std::uint64_t end) noexcept {
    return stat.program_loaded() && start == end;
}

}  // namespace

judged_reading judge_reading(proc_entry entry, int read_error, int stat_error, const stat_fields& stat) noexcept {
    if (stat_error == ENOENT || stat_error == ESRCH) return fail(ESRCH);
    if (stat_error != 0) return fail(read_error != 0 ? read_error : stat_error);
    if (stat.state == 'Z' || stat.state == 'z' || !stat.is_process()) return fail(ESRCH);
    if (stat.kernel_thread()) {
        // No program: an empty command line and environment (the kernel
        // refuses to open the latter), no executable.
        if (!is_link(entry)) return answer_empty;
        if (read_error != 0) return fail(read_error);
        return entry == proc_entry::executable ? fail(ENOENT) : read_again;
    }
    if (read_error != 0) return fail(read_error);
    // An empty reading of a process that runs a program: empty by its own
    // doing only when its strings are in place and span nothing.
    switch (entry) {
    case proc_entry::command_line: return spans_nothing(stat, stat.arg_start, stat.arg_end) ? answer_empty : read_again;
    case proc_entry::environment: return spans_nothing(stat, stat.env_start, stat.env_end) ? answer_empty : read_again;
    case proc_entry::executable:
    case proc_entry::directory: break;
    }
    return read_again;  // a link never reads empty; try once more
}

}  // namespace kintral::process::v2::detail::ext
