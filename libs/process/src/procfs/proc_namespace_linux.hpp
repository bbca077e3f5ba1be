// Whether /proc describes this process's own pid namespace. A /proc mounted
// before the pid namespace was unshared (unshare -p -f without
// --mount-proc) lists another namespace's processes: its "2" is not the
// process this one knows as 2, and an answer drawn from it would describe,
// or act on, another process.
#pragma once

#include <unistd.h>

#include <cerrno>
#include <charconv>

namespace kintral::process::v2::detail {

// 0, or EXDEV when /proc/self names another id than this process's own.
// Where /proc/self cannot be read, other checks tell what is wrong.
inline int proc_of_another_namespace(const char* root = "/proc") noexcept {
    char path[256];
    char target[32];
    const int path_length = __builtin_snprintf(path, sizeof path, "%s/self", root);
    if (path_length <= 0 || static_cast<unsigned>(path_length) >= sizeof path) return 0;
    const ssize_t length = ::readlink(path, target, sizeof target);
    if (length <= 0) return 0;
    long id = 0;
    const auto [end, error] = std::from_chars(target, target + length, id);
    if (error != std::errc() || end != target + length) return 0;
    return id == static_cast<long>(::getpid()) ? 0 : EXDEV;
}

}  // namespace kintral::process::v2::detail
