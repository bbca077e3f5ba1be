// Owners of a file descriptor and of an open directory, closed on every path.
#pragma once

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <utility>

namespace kintral::process::v2::detail {

// A descriptor the library makes for its own use never stays on 0, 1 or 2:
// where the caller's standard streams are closed, the next descriptor made
// takes their number, and a child that inherits "its parent's stdin" would
// be handed it (a sibling's pidfd, a pipe). Moved above 2 (close-on-exec),
// or -1 with errno set; `fd` is taken either way.
inline int above_standard_streams(int fd) noexcept {
    if (fd < 0 || fd > 2) return fd;
    const int moved = ::fcntl(fd, F_DUPFD_CLOEXEC, 3);
    const int error = errno;
    ::close(fd);
    errno = error;
    return moved;
}

class unique_fd {
public:
    unique_fd() noexcept = default;
    explicit unique_fd(int fd) noexcept : fd_(fd) {}
    unique_fd(unique_fd&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
    unique_fd& operator=(unique_fd&& other) noexcept {
        if (this != &other) {
            reset();
            fd_ = std::exchange(other.fd_, -1);
        }
        return *this;
    }
    ~unique_fd() { reset(); }

    int get() const noexcept { return fd_; }
    explicit operator bool() const noexcept { return fd_ >= 0; }
    int release() noexcept { return std::exchange(fd_, -1); }

private:
    void reset() noexcept {
        if (fd_ >= 0) ::close(fd_);
        fd_ = -1;
    }

    int fd_ = -1;
};

class unique_dir {
public:
    explicit unique_dir(DIR* dir) noexcept : dir_(dir) {}
    unique_dir(const unique_dir&) = delete;
    unique_dir& operator=(const unique_dir&) = delete;
    ~unique_dir() {
        if (dir_ != nullptr) ::closedir(dir_);
    }

    DIR* get() const noexcept { return dir_; }
    explicit operator bool() const noexcept { return dir_ != nullptr; }

private:
    DIR* dir_;
};

}  // namespace kintral::process::v2::detail
