// Reading one whole /proc file, the way the process queries, the inspection
// reader and kintral-proc's process table all need it.
#pragma once

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "procfs/unique_fd_linux.hpp"

namespace kintral::process::v2::detail {

// Reads the whole file at `path` (relative to `dir_fd`) into `text`, reusing
// its capacity. Returns 0 or the errno value of the failed call.
inline int read_file_at(int dir_fd, const char* path, std::string& text) {
    text.clear();
    const unique_fd fd(::openat(dir_fd, path, O_RDONLY | O_CLOEXEC));
    if (!fd) return errno;
    char chunk[4096];
    for (;;) {
        const ssize_t count = ::read(fd.get(), chunk, sizeof chunk);
        if (count == 0) return 0;
        if (count < 0) {
            if (errno == EINTR) continue;
            return errno;
        }
        text.append(chunk, static_cast<std::size_t>(count));
    }
}

}  // namespace kintral::process::v2::detail
