/*
 * Waits on the process handle, in parts where a timeout is long; the signal functions do nothing
 * here, so a wait ends only as ended or timed_out.
 */
#include <windows.h>

#include <algorithm>
#include <cstdlib>

#include "run_platform.hpp"

namespace kintral::proc_tool {

// CreateProcess searches for the program itself.
std::optional<std::string> program_in_path(const std::string& name, const std::string&) { return name; }

std::string own_path() {
    const char* path = std::getenv("PATH");
    return path != nullptr ? path : "";
}

bool ended_within(process::v2::native_handle_type process, std::optional<std::chrono::milliseconds> timeout) {
    // A failed wait counts as ended too, as on Linux.
    if (!timeout) return WaitForSingleObject(process, INFINITE) != WAIT_TIMEOUT;
    long long left = std::max<long long>(0, timeout->count());
    for (;;) {
        // INFINITE itself would wait for ever, so a part is at most one less. 5,000,000,000 ms
        // becomes 4,294,967,294 and then 705,032,706; a zero or negative timeout makes one check
        // without waiting.
        const DWORD part = static_cast<DWORD>(std::min<long long>(left, INFINITE - 1));
        if (WaitForSingleObject(process, part) != WAIT_TIMEOUT) return true;
        left -= part;
        if (left <= 0) return false;
    }
}

void catch_forwarded_signals() {}

program_wait wait_for_program(process::v2::native_handle_type process, std::optional<std::chrono::milliseconds> timeout,
                              int&) {
    return ended_within(process, timeout) ? program_wait::ended : program_wait::timed_out;
}

bool signal_group(process::v2::pid_type, int) noexcept { return false; }

int ending_signal(process::v2::native_handle_type) noexcept { return 0; }

void end_by_signal(int) noexcept {}

}  // namespace kintral::proc_tool
